/*
 * Runs the settings form: the edited fields are checked in the background, and only a passed check
 * lets them be stored. An edit or a backend switch withdraws the earlier verdict, cancels the
 * running tasks and starts a delay; the delay starts the check, whose result goes through one
 * function that sets Save's state and asks for a redraw. A generation number ties a delay to the
 * edit that began it. Saving writes only the shown backend's values, asks for a new client if
 * something differs, then closes the screen.
 */
#include "app/settings.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>

#include "app/focus_cycle.hpp"
#include "app/ui/button.hpp"
#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "sys/text.hpp"
#include "tool/noska_connection.hpp"

namespace tavik::app {
namespace {

namespace asio = boost::asio;

log::Logger settings_logger() {
    return log::get_logger("tavik.app.settings");
}

std::string trimmed(const std::string& text) {
    return std::string(sys::trim(text));
}

// The input writes straight into `*value`, so that string must outlive the component. In this file
// the strings are fields of the screen that also holds the component.
ftxui::Component text_input(std::string* value, std::string placeholder, bool password,
                            std::function<void()> on_change) {
    ftxui::InputOption option;
    option.multiline = false;
    option.password = password;
    option.placeholder = std::move(placeholder);
    option.on_change = std::move(on_change);
    return ftxui::Input(value, option);
}

}  // namespace

std::string backend_display_name(config::Backend backend) {
    return backend == config::Backend::CORVEL ? _("Corvel") : _("OpenAI API");
}

// Built in two steps because the first check calls shared_from_this(), which throws until a
// shared_ptr owns the screen. The constructor therefore only loads values.
std::shared_ptr<SettingsScreen> SettingsScreen::create(config::ConfigManager& config,
                                                       runtime::TaskSet& tasks,
                                                       SettingsActions actions) {
    std::shared_ptr<SettingsScreen> screen(new SettingsScreen(config, tasks, std::move(actions)));
    screen->build();
    // Opening checks what is stored, so Save works without an edit.
    screen->schedule_check();
    return screen;
}

SettingsScreen::SettingsScreen(config::ConfigManager& config, runtime::TaskSet& tasks,
                               SettingsActions actions)
    : config_(config),
      tasks_(tasks),
      actions_(std::move(actions)),
      backend_(config.get_backend()),
      selected_model_(config.get_model()) {
    load_fields();
}

// Each backend shows its own stored address and key: nothing typed for the
// other one is carried over.
void SettingsScreen::load_fields() {
    if (backend_ == config::Backend::OPENAI) {
        base_url = config_.get_base_url();
        api_key = config_.get_api_key();
    } else {
        base_url = config_.get_corvel_url();
        api_key = config_.get_corvel_key();
    }
    // The model comes from selected_model_, not from the configuration, so a model typed but not
    // saved survives a switch to the other backend and back. An unsaved address or key does not.
    model = selected_model_;
    backend_label_ = backend_display_name(backend_);
    // Must match the order of the children in build()'s Container::Tab: 0 is the model input, 1
    // the user settings button.
    backend_tab_ = backend_ == config::Backend::OPENAI ? 0 : 1;
}

// The handlers made here hold a plain `this`, so the component must not be used after the screen
// is gone. Containers decide where focus and keys go, while the renderer lays out the same widgets
// by itself; a new field has to be added to both, and to `fields` for the wheel and Tab.
void SettingsScreen::build() {
    using namespace ftxui;
    // The model is remembered only under OPENAI, the one backend that shows its input.
    auto on_edit = [this] {
        if (backend_ == config::Backend::OPENAI)
            selected_model_ = model;
        schedule_check();
    };
    // The button gets the label's address, so load_fields() changes what it shows without a
    // rebuild.
    auto backend_label = ui::button(&backend_label_, [this] { switch_backend(); });
    auto url_input = text_input(&base_url, "", false, on_edit);
    auto key_input = text_input(&api_key, _("API 访问密钥，可选"), true, on_edit);
    auto model_input = text_input(&model, _("模型名称，可选"), false, on_edit);
    auto user_button = ui::button(_("更改用户设置"), [this] {
        if (actions_.open_user_settings)
            actions_.open_user_settings();
    });
    auto backend_row = Container::Tab({model_input, user_button}, &backend_tab_);
    // Disabled, Save keeps its size: the buttons never move under the mouse.
    auto save_button = ui::button(
        _("保存"), [this] { save(); },
        [this] {
            // Asked for through a function, so the look follows save_enabled_; the click itself is
            // guarded separately, by is_validated_ in save().
            return std::string(save_enabled_ ? "button.primary" : "button.primary:disabled");
        });
    auto cancel_button = ui::button(
        _("取消"), [this] { cancel(); }, "button");
    auto form = Container::Vertical({backend_label, url_input, key_input, backend_row,
                                     Container::Horizontal({save_button, cancel_button})});

    // Fields that the wheel moves through, top to bottom.
    auto fields = [=, this] {
        Component last = backend_ == config::Backend::OPENAI ? model_input : user_button;
        return Components{backend_label, url_input, key_input, last};
    };
    // Shared by two handlers: the renderer records here where the fields were drawn, and the wheel
    // handler reads it later.
    auto fields_box = std::make_shared<Box>();

    auto view = Renderer(form, [=, this] {
        const Theme& theme = Theme::current();
        // The row that has the focus is marked, so it shows without colour too.
        auto row = [&](std::string name, const Component& widget, const char* style) {
            const bool focused = widget->Focused();
            // Both prefixes are two characters, so a label does not shift when its row gains the
            // focus.
            Element label = text((focused ? "▸ " : "  ") + name) | size(WIDTH, EQUAL, 18) |
                            theme.style(".settings-label");
            return hbox({focused ? label | bold : label,
                         widget->Render() | theme.style(style) | flex}) |
                   theme.style(".settings-option");
        };
        Element last = backend_ == config::Backend::OPENAI
                           ? row(_("模型:"), model_input, ".settings-input")
                           : row(_("用户设置:"), user_button, ".settings-button");
        // On a terminal too short for the whole form the fields scroll (to
        // the focused one) and give up rows first: Save and Cancel always
        // stay on screen.
        Element form_rows =
            vbox({text(_("设置")) | bold | center | theme.style("#settings-title"), text(""),
                  row(_("后端:"), backend_label, ".settings-button"),
                  row(_("Base URL:"), url_input, ".settings-input"),
                  row(_("API Key:"), key_input, ".settings-input"), std::move(last), text("")}) |
            vscroll_indicator | yframe | yflex_shrink | reflect(*fields_box);
        Element actions =
            hbox({save_button->Render(), text("  "), cancel_button->Render()}) | center;
        return vbox({std::move(form_rows), std::move(actions)}) | size(WIDTH, GREATER_THAN, 60) |
               theme.style("dialog");
    });
    auto keys = CatchEvent(view, [=, this](const Event& key) {
        // Sits around the whole form, so Escape cancels whichever widget has the focus; false
        // passes other keys on to it.
        if (key.is_mouse())
            return wheel_through(key, fields(), *fields_box);
        if (key != Event::Escape)
            return false;
        cancel();
        return true;
    });
    // The order is worked out when asked for, since its fourth entry depends on the backend: the
    // model input or the user settings button, followed by Save and Cancel.
    component_ = with_tab_focus(keys, [=] {
        Components order = fields();
        order.push_back(save_button);
        order.push_back(cancel_button);
        return order;
    });
}

void SettingsScreen::schedule_check() {
    // Whatever was checked before is not what is shown now: Save waits for
    // this check. Only the opening check leaves Save looking enabled, as
    // nothing was changed yet.
    is_validated_ = false;
    if (check_generation_ > 0)
        save_enabled_ = false;
    const int generation = ++check_generation_;
    // Has to come before the spawn: it clears delay_task_, and afterwards it would cancel the new
    // delay instead of the old one.
    cancel_tasks();
    delay_task_ = tasks_.spawn("settings-delay", delay_then_check(shared_from_this(), generation));
}

// The id stays in check_task_ after the task has ended, so the task set is asked as well.
bool SettingsScreen::check_running() const {
    return check_task_ && tasks_.contains(*check_task_);
}

void SettingsScreen::cancel_tasks() {
    if (delay_task_)
        tasks_.cancel(*delay_task_);
    if (check_task_)
        tasks_.cancel(*check_task_);
    delay_task_.reset();
    check_task_.reset();
}

// Holding `self` keeps the screen alive while the timer runs. With edits coming faster than
// CHECK_DELAY, only the last one leads to a check.
boost::asio::awaitable<void> SettingsScreen::delay_then_check(std::shared_ptr<SettingsScreen> self,
                                                              int generation) {
    asio::steady_timer timer(co_await asio::this_coro::executor, CHECK_DELAY);
    co_await timer.async_wait(asio::use_awaitable);
    // Catches a delay that got past its timer although a newer edit came: started as generation 3,
    // it stops once check_generation_ is 4.
    if (generation != self->check_generation_ || self->check_running())
        co_return;
    self->check_task_ = self->tasks_.spawn("settings-check", check(self));
}

// run_check() is a member coroutine and holds only `this`; the `self` in this frame keeps the
// screen alive until it is done.
boost::asio::awaitable<void> SettingsScreen::check(std::shared_ptr<SettingsScreen> self) {
    auto call = self->run_check();
    co_await std::move(call);
}

boost::asio::awaitable<void> SettingsScreen::run_check() {
    std::string url = trimmed(base_url);
    std::string key = trimmed(api_key);
    // Tested after trimming, so an address of blanks alone is refused too, without asking any
    // server. An empty key is passed on to the check.
    if (url.empty()) {
        finish_check(false, _("Base URL 不能为空"));
        co_return;
    }
    try {
        if (backend_ == config::Backend::OPENAI) {
            std::string chosen = trimmed(model);
            auto call = validator_.validate_llm_config(std::move(url), std::move(key),
                                                       std::move(chosen), OPENAI_CHECK_TIMEOUT);
            tool::LLMValidationResult result = co_await std::move(call);
            validation_message_ = result.message;
            is_validated_ = result.valid;
        } else {
            auto call = tool::validate_noska_connection(std::move(url), std::move(key));
            tool::ConnectionValidationResult result = co_await std::move(call);
            validation_message_ = result.message;
            is_validated_ = result.valid;
        }
    } catch (...) {
        // A cancelled check must leave without finish_check(), or it would overwrite the state
        // that belongs to the newer edit.
        if (runtime::is_cancellation(std::current_exception()))
            throw;
        log::log_exception(settings_logger(), "配置验证异常");
        // No new message exists here, so the one from before stays while Save is disabled.
        finish_check(false, validation_message_);
        co_return;
    }
    if (is_validated_)
        settings_logger()->info("配置验证成功: {}", validation_message_);
    else
        settings_logger()->warn("配置验证失败: {}", validation_message_);
    finish_check(is_validated_, validation_message_);
}

// `message` is taken by value because callers pass validation_message_ itself. The redraw is
// requested since the result comes from a background task, not from a key press.
void SettingsScreen::finish_check(bool valid, std::string message) {
    is_validated_ = valid;
    validation_message_ = std::move(message);
    save_enabled_ = valid;
    if (actions_.redraw)
        actions_.redraw();
}

void SettingsScreen::switch_backend() {
    backend_ =
        backend_ == config::Backend::OPENAI ? config::Backend::CORVEL : config::Backend::OPENAI;
    load_fields();
    schedule_check();
}

void SettingsScreen::save() {
    // Before a check has said yes there is nothing to save; the pending
    // check goes on, so Save works as soon as it has.
    if (!is_validated_)
        return;
    cancel_tasks();
    try {
        store();
    } catch (const std::exception&) {
        // The file could not be written: the screen stays, so nothing typed is lost.
        log::log_exception(settings_logger(), "保存配置失败");
        // is_validated_ is still true here, so Save can be pressed again without another check.
        return;
    }
    if (actions_.close)
        actions_.close();
}

// The old values are read before any setter runs, and from the old backend's own entries; read
// later, they would equal the new ones.
void SettingsScreen::store() {
    const config::Backend old_backend = config_.get_backend();
    const bool old_openai = old_backend == config::Backend::OPENAI;
    const std::string old_url = old_openai ? config_.get_base_url() : config_.get_corvel_url();
    const std::string old_key = old_openai ? config_.get_api_key() : config_.get_corvel_key();
    const std::string old_model = config_.get_model();

    const std::string url = trimmed(base_url);
    const std::string key = trimmed(api_key);
    const std::string chosen = trimmed(model);
    config_.set_backend(backend_);
    if (backend_ == config::Backend::OPENAI) {
        config_.set_base_url(url);
        config_.set_api_key(key);
        config_.set_model(chosen);
    } else {
        config_.set_corvel_url(url);
        config_.set_corvel_key(key);
    }
    // Compared after trimming: with "abc" stored, a key typed as " abc " counts as unchanged and
    // the client is kept. The model counts only under OPENAI, since the other branch does not
    // store it.
    const bool changed = backend_ != old_backend || url != old_url || key != old_key ||
                         (backend_ == config::Backend::OPENAI && chosen != old_model);
    if (changed && actions_.refresh_llm_client)
        actions_.refresh_llm_client();
}

void SettingsScreen::cancel() {
    cancel_tasks();
    if (actions_.close)
        actions_.close();
}

}  // namespace tavik::app
