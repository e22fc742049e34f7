/*
 * Checks an address and token in the background while they are edited, keeps the status line and
 * the verified flag in step with the result, and saves a connection to the configuration. An edit
 * withdraws the old result and restarts the debounced check, which runs the validator and
 * publishes its outcome only while its generation is current. Saving does not go through the form:
 * the user's configuration is written first, and the global template is then derived from it.
 */
#include "app/deployment/components/connection_form.hpp"

#include <exception>
#include <utility>

#include "app/ui/markup.hpp"
#include "deployment/global_template.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/task_set.hpp"
#include "sys/text.hpp"

namespace tavik::deployment {
namespace {

log::Logger connection_form_logger() {
    return log::get_logger("tavik.deployment.connect");
}

}  // namespace

std::shared_ptr<ConnectionForm> ConnectionForm::create(boost::asio::any_io_executor executor,
                                                       runtime::TaskSet& tasks,
                                                       std::function<void()> changed,
                                                       ConnectionValidator validator,
                                                       std::chrono::steady_clock::duration delay) {
    // The constructor is private, out of reach of std::make_shared. The form must be owned by a
    // shared_ptr, since on_change relies on weak_from_this.
    return std::shared_ptr<ConnectionForm>(new ConnectionForm(
        std::move(executor), tasks, std::move(changed), std::move(validator), delay));
}

ConnectionForm::ConnectionForm(boost::asio::any_io_executor executor, runtime::TaskSet& tasks,
                               std::function<void()> changed, ConnectionValidator validator,
                               std::chrono::steady_clock::duration delay)
    : check_(std::move(executor), tasks, "connection-check", delay),
      changed_(std::move(changed)),
      validator_(std::move(validator)),
      status_(_("未验证")) {}

void ConnectionForm::on_change(const std::string& url, const std::string& token) {
    // Comes before the test for an empty address, so clearing the field also stops the old check
    // and withdraws its result.
    check_.cancel();
    verified_ = false;
    url_ = sys::trim(url);
    token_ = sys::trim(token);
    if (url_.empty())
        return;
    // The running check holds the form; the screen cancels it when it goes.
    check_.restart([self = weak_from_this()](
                       DebouncedCheck::Generation generation) -> boost::asio::awaitable<void> {
        // Only a weak pointer is held during the delay, so a pending check does not keep a closed
        // form alive.
        auto form = self.lock();
        if (!form)
            co_return;
        co_await form->check(generation);
    });
}

boost::asio::awaitable<void> ConnectionForm::check(DebouncedCheck::Generation generation) {
    // Copies, because an edit can replace both members while the validator is suspended.
    const std::string url = url_;
    const std::string token = token_;
    status_ = "[yellow]" + _("验证连接中...") + "[/yellow]";
    verified_ = false;
    changed_();
    tool::ConnectionValidationResult result;
    std::exception_ptr failure;
    try {
        // Bound first: no temporary may live across the suspension (g++ 12).
        auto validation = validator_(url, token);
        result = co_await std::move(validation);
    } catch (...) {
        // A cancellation must travel on to the task; caught here, it would be shown as a failed
        // validation.
        if (runtime::is_cancellation(std::current_exception()))
            throw;
        // Kept for later, so that the generation test below covers failures as well as results.
        failure = std::current_exception();
    }
    if (!check_.is_current(generation))
        co_return;
    if (failure) {
        std::string error = _("未知错误");
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The status is markup, so square brackets in the error text are escaped to keep them from
        // being read as tags.
        status_ = "[red]✗ " + _("验证异常: {error}", {{"error", app::ui::escape_markup(error)}}) +
                  "[/red]";
    } else if (result.valid) {
        verified_ = true;
        status_ = "[green]✓ " + app::ui::escape_markup(result.message) + "[/green]";
    } else {
        status_ = "[red]✗ " + app::ui::escape_markup(result.message) + "[/red]";
    }
    changed_();
}

bool write_global_template_without_token(const config::ConfigModel& user,
                                         const config::ConfigPaths& paths) {
    try {
        return install_global_template(without_secrets(user), paths);
    } catch (const std::exception& e) {
        connection_form_logger()->error("创建全局配置模板失败: {}", e.what());
        return false;
    }
}

void save_connection(const config::ConfigPaths& paths, const std::string& url,
                     const std::string& token, bool as_root) {
    config::ConfigManager user(paths);
    user.set_corvel_url(url);
    user.set_corvel_key(token);
    user.set_backend(config::Backend::CORVEL);
    connection_form_logger()->info("已保存服务连接配置: {}", url);
    // Runs after the setters, because the template is copied from user.data, which must already
    // hold the new address and backend.
    if (as_root && !write_global_template_without_token(user.data, paths))
        connection_form_logger()->warn("创建全局配置模板失败，但用户配置已保存");
}

}  // namespace tavik::deployment
