/*
 * Keeps the users in memory, in one vector behind one mutex. Lookups and login return copies, so
 * callers hold no reference into the vector once the lock is released.
 */
#include "standin/accounts.hpp"

#include <fmt/format.h>

#include "standin/http_util.hpp"

namespace tavik::standin {

// The administrator takes the first place, so the first new login becomes "user-2". Ids stay
// unique because users are not removed.
Accounts::Accounts(std::string admin_name, std::string admin_token) {
    users_.push_back({"user-1", std::move(admin_name), std::move(admin_token), true, false});
}

std::optional<User> Accounts::by_token(const std::string& token) const {
    std::lock_guard lock(mutex_);
    for (const auto& user : users_) {
        if (same_secret(user.token, token))
            return user;
    }
    return std::nullopt;
}

User Accounts::login(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (const auto& user : users_) {
        if (user.name == name)
            return user;
    }
    users_.push_back(
        {fmt::format("user-{}", users_.size() + 1), name, random_token(), false, false});
    return users_.back();
}

// An unknown id changes nothing.
void Accounts::set_auto_execute(const std::string& user_id, bool auto_execute) {
    std::lock_guard lock(mutex_);
    for (auto& user : users_) {
        if (user.id == user_id)
            user.auto_execute = auto_execute;
    }
}

}  // namespace tavik::standin
