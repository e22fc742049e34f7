#pragma once

// Everything the routes of the stand-in share. Requests run on the HTTP
// server's worker threads, so each store guards itself.

#include <atomic>
#include <optional>
#include <string>

#include <httplib.h>

#include "standin/accounts.hpp"
#include "standin/completion.hpp"
#include "standin/conversations.hpp"
#include "standin/model_registry.hpp"
#include "standin/scenario.hpp"
#include "standin/tool_services.hpp"

namespace tavik::standin {

struct ServiceSettings {
    std::string admin_user = DEFAULT_ADMIN_USER;
    std::string admin_token;
    std::string openai_key;  // empty: the OpenAI-compatible API takes any key
    std::string openai_base_url;
    std::vector<Scenario> added_scenarios;
    AnswerSettings answers;
    // Shown by the model listing after the registry's models, as they are.
    nlohmann::json listed_models = nlohmann::json::array();
};

struct Service {
    explicit Service(ServiceSettings settings);

    Accounts accounts;
    ToolServices tools;
    ModelRegistry models;
    Conversations conversations;
    ScenarioBook scenarios;
    std::string openai_key;
    AnswerSettings answers;
    std::atomic<bool> stopping{false};
    std::atomic<int> next_run{1};
};

// The user whose token the request carries; otherwise answers 401 and
// gives nothing.
std::optional<User> authenticate(Service& service, const httplib::Request& req,
                                 httplib::Response& res);
// False after answering 403 when `user` is no administrator.
bool require_admin(const User& user, httplib::Response& res);

}  // namespace tavik::standin
