/*
 * Builds the state the routes share and holds the two access checks. authenticate() yields the
 * user that require_admin() then judges; both write the error reply themselves, so on failure the
 * caller just returns.
 */
#include "standin/service.hpp"

#include "standin/http_util.hpp"

namespace tavik::standin {

// The key is copied, not moved, because the model registry and the API's own check both need it.
Service::Service(ServiceSettings settings)
    : accounts(settings.admin_user, settings.admin_token),
      models(settings.openai_base_url, settings.openai_key, std::move(settings.listed_models)),
      scenarios(std::move(settings.added_scenarios)),
      openai_key(settings.openai_key),
      answers(std::move(settings.answers)) {}

std::optional<User> authenticate(Service& service, const httplib::Request& req,
                                 httplib::Response& res) {
    auto token = bearer_token(req);
    std::optional<User> user = token ? service.accounts.by_token(*token) : std::nullopt;
    if (!user)
        reply_error(res, 401, "missing or invalid token");
    return user;
}

bool require_admin(const User& user, httplib::Response& res) {
    if (!user.is_admin)
        reply_error(res, 403, "administrator rights are required");
    return user.is_admin;
}

}  // namespace tavik::standin
