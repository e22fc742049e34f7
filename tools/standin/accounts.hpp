#pragma once

// The users of the stand-in and their tokens. The administrator is given at
// start; anyone else appears on first login as an ordinary user.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavik::standin {

inline constexpr const char* DEFAULT_ADMIN_USER = "tavik-admin";

struct User {
    std::string id;
    std::string name;
    std::string token;
    bool is_admin = false;
    bool auto_execute = false;
};

class Accounts {
  public:
    Accounts(std::string admin_name, std::string admin_token);

    std::optional<User> by_token(const std::string& token) const;
    // The user's token; a name seen for the first time becomes an ordinary
    // user with a fresh token.
    User login(const std::string& name);
    void set_auto_execute(const std::string& user_id, bool auto_execute);

  private:
    mutable std::mutex mutex_;
    std::vector<User> users_;
};

}  // namespace tavik::standin
