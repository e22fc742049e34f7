#pragma once

// A scenario is a scripted answer of the agent service: the events of the
// first part and, when that part ends with a tool step waiting for the
// user, the continuations for each kind of answer.
//
// A script is a JSON list. Each item is one of
//   {"event": "...", ...}   sent as one event (the conversation id is added);
//                           {"event": "heartbeat"} alone goes out in its
//                           literal form
//   {"raw": "[DONE]"}       sent as the payload exactly as written
//   {"delayMs": 500}        a pause; may also stand beside "event" or "raw"
// String values may hold {{question}}, {{history}}, {{length}}, {{params}}
// (the user's answer as JSON) and {{run}} (one number per question, so step
// ids differ from one question to the next).

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::standin {

enum class WaitKind { none, confirm, param };

struct Scenario {
    std::string name;
    std::vector<std::string> keywords;  // first word of a question that picks it
    std::vector<std::string> app_ids;   // agents that answer with it
    nlohmann::json events = nlohmann::json::array();
    nlohmann::json on_confirm = nlohmann::json::array();
    nlohmann::json on_cancel = nlohmann::json::array();
    nlohmann::json on_params = nlohmann::json::array();

    // What the last waiting step of the first part waits for.
    WaitKind waits_for() const;
};

// Throws std::invalid_argument naming what is wrong.
Scenario scenario_from_json(const nlohmann::json& value);
// A JSON list of scenarios. Throws std::runtime_error naming the file.
std::vector<Scenario> load_scenario_file(const std::filesystem::path& path);

std::vector<Scenario> builtin_scenarios();

class ScenarioBook {
  public:
    // Added scenarios come before the built-in ones, so they can take over
    // a keyword or an agent.
    explicit ScenarioBook(std::vector<Scenario> added = {});

    // By the question's first word, else by the agent, else the plain answer.
    const Scenario& choose(const std::string& question, const std::string& app_id) const;
    const Scenario* find(const std::string& name) const;

  private:
    std::vector<Scenario> scenarios_;
};

}  // namespace tavik::standin
