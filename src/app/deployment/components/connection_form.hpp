#pragma once

// What the "connect to an existing service" screen does, apart from drawing:
// the debounced check of address and token, the status line, whether
// "连接并保存" may be pressed, and saving the connection.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/deployment/components/debounced_check.hpp"
#include "config/manager.hpp"
#include "runtime/task_set.hpp"
#include "tool/noska_connection.hpp"

namespace tavik::deployment {

using ConnectionValidator = std::function<boost::asio::awaitable<tool::ConnectionValidationResult>(
    std::string base_url, std::string access_token)>;

class ConnectionForm : public std::enable_shared_from_this<ConnectionForm> {
  public:
    // `changed` is called whenever the status or the button's state changes
    // from a background check.
    static std::shared_ptr<ConnectionForm> create(
        boost::asio::any_io_executor executor, runtime::TaskSet& tasks,
        std::function<void()> changed,
        ConnectionValidator validator = tool::validate_noska_connection,
        std::chrono::steady_clock::duration delay = CHECK_DEBOUNCE);

    // The address or the token was edited.
    void on_change(const std::string& url, const std::string& token);

    // Stops a pending or running check (the screen is going).
    void cancel_check() { check_.cancel(); }

    // Console markup for the status line.
    const std::string& status() const { return status_; }
    bool verified() const { return verified_; }
    bool connect_enabled() const { return verified_; }
    // The values the last check proved (trimmed).
    const std::string& url() const { return url_; }
    const std::string& token() const { return token_; }

  private:
    ConnectionForm(boost::asio::any_io_executor executor, runtime::TaskSet& tasks,
                   std::function<void()> changed, ConnectionValidator validator,
                   std::chrono::steady_clock::duration delay);
    boost::asio::awaitable<void> check(DebouncedCheck::Generation generation);

    DebouncedCheck check_;
    std::function<void()> changed_;
    ConnectionValidator validator_;
    std::string status_;
    bool verified_ = false;
    std::string url_;
    std::string token_;
};

// Points the user's configuration at the service and, for the super-user,
// writes the global template from it without the token (every other user
// gets a token of their own from the service). Throws when the user's
// configuration cannot be written; a failed template is only logged.
void save_connection(const config::ConfigPaths& paths, const std::string& url,
                     const std::string& token, bool as_root);

// The global template: a copy of `user` without its secrets (the service
// token and the chat model's key), never written through a link at its
// path. False when it could not be written.
bool write_global_template_without_token(const config::ConfigModel& user,
                                         const config::ConfigPaths& paths);

}  // namespace tavik::deployment
