#pragma once

// The agents (apps) the stand-in offers: enough of them to fill more than
// one page of the listing. A few lead into a scenario of their own.

#include <optional>
#include <string>
#include <vector>

namespace tavik::standin {

struct Agent {
    std::string app_id;
    std::string name;
    std::string description;
    bool favorited = false;
    bool published = true;
    std::string scenario;  // empty: the scenario is chosen by the question
};

const std::vector<Agent>& builtin_agents();
std::optional<Agent> find_agent(const std::string& app_id);

}  // namespace tavik::standin
