#pragma once

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "backend/vorla/services/http.hpp"

namespace tavik::config {
class ConfigManager;
}

namespace tavik::vorla {

// The current user's information, the login that obtains a token when the
// service refuses the one we have, and the auto-execute preference.
// How long loading the user information may take in all, login included.
inline constexpr std::chrono::seconds USER_INFO_TIMEOUT{10};

class VorlaUserManager {
  public:
    VorlaUserManager(VorlaHttpManager& http, config::ConfigManager* config);

    // The "result" object of the user endpoint, or nothing. A refused token
    // (401/403) leads to one login and one more fetch, all of it within
    // USER_INFO_TIMEOUT.
    boost::asio::awaitable<std::optional<Json>> get_user_info();
    boost::asio::awaitable<bool> update_user_info(bool auto_execute = false);

  private:
    boost::asio::awaitable<std::optional<Json>> fetch_user_info(
        std::chrono::steady_clock::time_point deadline);
    // Obtains a token for the local user and keeps it in the configuration
    // and in the HTTP manager.
    boost::asio::awaitable<bool> login(std::chrono::steady_clock::time_point deadline);
    void keep_token(const std::string& token);

    VorlaHttpManager& http_;
    config::ConfigManager* config_;
    int last_status_ = 0;
    log::Logger logger_;
};

// The login name of the user running the program, from the password
// database (not the environment, which the user can set to anything).
std::optional<std::string> local_user_name();

}  // namespace tavik::vorla
