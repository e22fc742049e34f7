/*
 * Shows and changes the user's settings in a dialog with two tabs, one for the tool authorisation
 * mode and one for the chat model. create() builds the widgets and starts a task that loads the
 * user's information and then the models; the widgets draw whatever has arrived so far. The mode
 * goes to the service through a second task, while the model is written to the local configuration
 * at once. Both ways of saving end in close(), which cancels the dialog's tasks and tells the
 * opener. A small separate notice, closed by a key or click, asks for a backend that has agents.
 */
#include "app/dialogs/user.hpp"

#include <algorithm>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>

#include "app/focus_cycle.hpp"
#include "app/ui/button.hpp"
#include "app/ui/markdown/printable.hpp"
#include "app/ui/text.hpp"
#include "app/ui/theme.hpp"
#include "backend/capabilities.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"

namespace tavik::app::dialogs {
namespace {

log::Logger user_logger() {
    return log::get_logger("tavik.app.dialogs.user");
}

bool is_chat_model(const backend::ModelInfo& model) {
    return std::find(model.llm_type.begin(), model.llm_type.end(), backend::LLMType::CHAT) !=
           model.llm_type.end();
}

// A model without an id is treated as having an empty one in the comparisons below.
std::string model_id(const backend::ModelInfo& model) {
    return model.llm_id.value_or("");
}

}  // namespace

// The object must belong to a shared_ptr before load() starts, since the task keeps the dialog
// alive through it. The widgets made by build() hold only a plain this, so whoever shows
// component() has to keep the dialog as well.
std::shared_ptr<UserConfigDialog> UserConfigDialog::create(config::ConfigManager& config,
                                                           backend::LLMClientBase& client,
                                                           runtime::TaskSet& tasks,
                                                           UserDialogActions actions) {
    std::shared_ptr<UserConfigDialog> dialog(
        new UserConfigDialog(config, client, tasks, std::move(actions)));
    dialog->build();
    dialog->task_ids_.push_back(tasks.spawn("user-dialog-load", load(dialog)));
    return dialog;
}

// activated_model_ copies saved_model_, which works because the class declares saved_model_ first;
// members are initialised in the order of declaration.
UserConfigDialog::UserConfigDialog(config::ConfigManager& config, backend::LLMClientBase& client,
                                   runtime::TaskSet& tasks, UserDialogActions actions)
    : config_(config),
      client_(client),
      tasks_(tasks),
      actions_(std::move(actions)),
      saved_model_(config.get_llm_chat_model()),
      activated_model_(saved_model_) {}

// The two steps run one after the other. load_user() handles its own failures, so a user who can't
// be loaded does not stop the models from loading.
boost::asio::awaitable<void> UserConfigDialog::load(std::shared_ptr<UserConfigDialog> self) {
    auto user = self->load_user();
    co_await std::move(user);
    auto models = self->load_models();
    co_await std::move(models);
}

// Information never loaded (a failed start-up check) is asked for now; until
// the service has answered, the dialog knows no authorisation mode, so it
// neither shows one nor could send one back.
boost::asio::awaitable<void> UserConfigDialog::load_user() {
    auto* account = client_.account();
    if (!account)
        co_return;
    try {
        auto call = account->ensure_user_info_loaded();
        if (!co_await std::move(call))
            co_return;
    } catch (...) {
        // Cancellation has to travel on, so that a task cancelled by close() really ends instead
        // of going on to the next step. Other errors are only logged, and the mode stays unknown.
        if (runtime::is_cancellation(std::current_exception()))
            throw;
        log::log_exception(user_logger(), "加载用户信息失败");
        co_return;
    }
    user_name_ = account->get_user_name();
    is_admin_ = account->is_admin();
    // Both copies start equal; save_general() later compares them to see whether the user changed
    // the mode.
    auto_execute_ = stored_auto_execute_ = account->get_auto_execute_status();
    auto_execute_known_ = true;
    redraw();
}

boost::asio::awaitable<void> UserConfigDialog::load_models() {
    try {
        auto call = client_.get_available_models();
        std::vector<backend::ModelInfo> models = co_await std::move(call);
        for (auto& model : models) {
            if (is_chat_model(model))
                chat_models_.push_back(std::move(model));
        }
    } catch (...) {
        if (runtime::is_cancellation(std::current_exception()))
            throw;
        log::log_exception(user_logger(), "加载模型列表失败");
        loading_failed_ = true;
    }
    // Set after a failure too: it means that the attempt is over, and loading_failed_ tells how it
    // ended. Until then render_models() shows only the help line.
    models_loaded_ = true;
    // Puts the cursor on the model in use. If it is not among the chat models, the cursor stays on
    // 0. The user can't have moved it yet, because handle_model_key() takes no keys while the list
    // is empty.
    for (std::size_t i = 0; i < chat_models_.size(); ++i) {
        if (model_id(chat_models_[i]) == activated_model_)
            cursor_ = i;
    }
    redraw();
}

void UserConfigDialog::build() {
    using namespace ftxui;
    // tab_index_ is shared by this toggle, the Container::Tab below and tab(), so changing it
    // switches the visible pane and the meaning of the keys together.
    auto tabs_toggle =
        Toggle(std::vector<std::string>{_("常规设置"), _("大模型设置")}, &tab_index_);
    auto toggle = ui::button(&toggle_label_, [this] { toggle_auto_execute(); });
    auto save = ui::button(
        _("保存"), [this] { save_general(); }, "button.primary");
    auto cancel = ui::button(
        _("取消"), [this] { close(); }, "button");
    // The toggle is there once the service has told the mode.
    auto general_widgets = Container::Vertical(
        {Maybe(toggle, &auto_execute_known_), Container::Horizontal({save, cancel})});
    auto general = Renderer(general_widgets, [=, this] {
        const Theme& theme = Theme::current();
        // The button reads its label through a pointer to toggle_label_, so the text has to be set
        // before toggle->Render() runs further down.
        toggle_label_ = auto_execute_ ? _("自动执行") : _("手动确认");
        Elements rows;
        Elements user = {text(_("用户名:")) | size(WIDTH, EQUAL, 24)};
        if (user_name_.empty()) {
            user.push_back(text(_("未登录")));
        } else {
            user.push_back(text(ui::markdown::printable_text(user_name_)));
            user.push_back(text("  "));
            user.push_back(text(is_admin_ ? _("管理员") : _("普通用户")) |
                           theme.style(".user-type-badge") |
                           theme.style(is_admin_ ? ".user-type-admin" : ".user-type-user"));
        }
        rows.push_back(hbox(std::move(user)));
        if (auto_execute_known_) {
            rows.push_back(hbox({text(_("MCP 工具授权:")) | size(WIDTH, EQUAL, 24),
                                 toggle->Render() | theme.style("#mcp-toggle-btn")}));
        }
        // The empty text keeps the row in place, so the buttons don't jump when saving starts.
        rows.push_back(saving_ ? text(_("保存中...")) | dim : text(""));
        rows.push_back(hbox({save->Render(), text("  "), cancel->Render()}));
        return vbox(std::move(rows));
    });
    // The model list takes the focus so that its keys reach the dialog.
    auto models = Renderer([this](bool) { return render_models(); });
    auto panes = Container::Tab({general, models}, &tab_index_);
    auto body = Container::Vertical({tabs_toggle, panes});
    auto view = Renderer(body, [=] {
        const Theme& theme = Theme::current();
        return vbox({tabs_toggle->Render() | center, separator(), panes->Render()}) |
               size(WIDTH, GREATER_THAN, 60) | theme.style("dialog");
    });
    auto keys = CatchEvent(view, [this](Event key) {
        // A change on its way to the service is not dropped: the dialog
        // closes with its answer.
        if (saving_)
            return key != Event::Custom && !key.is_cursor_position() &&
                   (!key.is_mouse() || key.mouse().motion == Mouse::Pressed);
        if (key == Event::Escape) {
            close();
            return true;
        }
        // The model keys are tried before the widgets see them. On the model tab the arrows
        // therefore move the cursor in the list instead of the focus, and Enter saves.
        return handle_model_key(key);
    });
    // The focus order is a function and not a fixed list, because it depends on the open tab and
    // the toggle joins it only once the mode is known.
    component_ = with_tab_focus(keys, [=, this] {
        if (tab() == Tab::llm)
            return Components{tabs_toggle, models};
        Components order{tabs_toggle};
        if (auto_execute_known_)
            order.push_back(toggle);
        order.push_back(save);
        order.push_back(cancel);
        return order;
    });
}

ftxui::Element UserConfigDialog::render_models() {
    using namespace ftxui;
    const Theme& theme = Theme::current();
    Elements rows;
    if (loading_failed_) {
        rows.push_back(text(_("加载模型失败")) | theme.style(".llm-error"));
    } else if (models_loaded_ && chat_models_.empty()) {
        rows.push_back(text(_("暂无可用模型")) | theme.style(".llm-empty"));
    } else if (models_loaded_) {
        // Three marks can differ: the cursor, the activated model and the saved one. With m1
        // saved, and Space pressed on m2, the rows read "    m1  ✓" and "► ● m2". The styles are
        // added in the order saved, activated, cursor.
        for (std::size_t i = 0; i < chat_models_.size(); ++i) {
            const std::string id = model_id(chat_models_[i]);
            std::string marks = (i == cursor_ ? "► " : "  ");
            marks += id == activated_model_ ? "● " : "  ";
            Element line =
                text(marks + ui::markdown::printable_text(id) + (id == saved_model_ ? "  ✓" : "")) |
                theme.style(".llm-model-item");
            if (id == saved_model_)
                line = line | theme.style(".llm-model-saved");
            if (id == activated_model_)
                line = line | theme.style(".llm-model-activated");
            if (i == cursor_)
                line = line | inverted | theme.style(".llm-model-cursor");
            rows.push_back(line);
        }
        // The index is valid because this branch has a non-empty list and handle_model_key() keeps
        // cursor_ below its size.
        const backend::ModelInfo& current = chat_models_[cursor_];
        Elements detail;
        if (current.llm_description && !current.llm_description->empty())
            detail.push_back(
                paragraph(_("描述: ") + ui::markdown::printable_text(*current.llm_description)));
        if (!current.llm_type.empty()) {
            std::string types;
            for (auto type : current.llm_type)
                types += (types.empty() ? "" : ", ") + std::string(backend::to_string(type));
            detail.push_back(text(_("类型: ") + types));
        }
        if (current.max_tokens)
            detail.push_back(text(_("最大 Token: ") + std::to_string(*current.max_tokens)));
        if (!detail.empty())
            rows.push_back(vbox(std::move(detail)) | border | theme.style(".llm-model-detail"));
    }
    rows.push_back(text(_("↑↓: 选择模型  空格: 激活  回车: 保存  ESC: 取消")) |
                   theme.style(".llm-dialog-help"));
    return vbox(std::move(rows));
}

// With no models loaded no key is taken, so Enter can't save anything then. At either end of the
// list the arrows and the wheel do nothing but still count as taken; the cursor does not wrap
// round.
bool UserConfigDialog::handle_model_key(ftxui::Event key) {
    using ftxui::Event;
    if (tab() != Tab::llm || chat_models_.empty())
        return false;
    const bool wheel = key.is_mouse() && (key.mouse().button == ftxui::Mouse::WheelUp ||
                                          key.mouse().button == ftxui::Mouse::WheelDown);
    if (key == Event::ArrowUp || (wheel && key.mouse().button == ftxui::Mouse::WheelUp)) {
        if (cursor_ > 0)
            --cursor_;
    } else if (key == Event::ArrowDown ||
               (wheel && key.mouse().button == ftxui::Mouse::WheelDown)) {
        if (cursor_ + 1 < chat_models_.size())
            ++cursor_;
    } else if (key == Event::Character(' ')) {
        // Space changes only the dialog's own choice; nothing is stored until Enter.
        activated_model_ = model_id(chat_models_[cursor_]);
    } else if (key == Event::Return) {
        // Enter saves the activated model, not the one under the cursor: with A activated and the
        // cursor moved to B, it stores A. If storing throws, saved_model_ keeps its old value and
        // the dialog stays open for another try.
        try {
            config_.set_llm_chat_model(activated_model_);
            saved_model_ = activated_model_;
        } catch (const std::exception&) {
            log::log_exception(user_logger(), "保存对话模型失败");
            return true;
        }
        close();
    } else {
        return false;
    }
    return true;
}

// Handles the authorisation mode alone; a model activated on the other tab is not stored here.
// Switching the mode twice brings back the stored value, so the dialog closes without a request.
void UserConfigDialog::save_general() {
    if (saving_)
        return;
    // Only what the user changed goes to the service.
    if (client_.account() == nullptr || !auto_execute_known_ ||
        auto_execute_ == stored_auto_execute_) {
        close();
        return;
    }
    // From here the key handler swallows keys and clicks, Escape included. The flag is not cleared
    // again, since send_auto_execute() finishes by closing the dialog.
    saving_ = true;
    // The dialog stays until the service has the value: the client it uses
    // may be replaced once the settings behind the dialog are saved.
    task_ids_.push_back(
        tasks_.spawn("user-dialog-save", send_auto_execute(shared_from_this(), auto_execute_)));
}

// The self parameter keeps the dialog alive while the request runs. save_general() has already
// checked that there is an account.
boost::asio::awaitable<void> UserConfigDialog::send_auto_execute(
    std::shared_ptr<UserConfigDialog> self, bool value) {
    try {
        auto call = self->client_.account()->update_user_info(value);
        co_await std::move(call);
    } catch (...) {
        if (runtime::is_cancellation(std::current_exception()))
            throw;
        log::log_exception(user_logger(), "更新用户设置失败");
    }
    // A failed update closes the dialog as well, leaving only the log entry. close() also cancels
    // this task's own id, so any further co_await belongs before it.
    self->close();
    self->redraw();
}

// Can be reached from Escape, the buttons, Enter on the model tab and the end of a save, so
// closed_ makes sure that the opener is told only once. The tasks are cancelled before the
// callback, after which the opener may let the client go.
void UserConfigDialog::close() {
    if (closed_)
        return;
    closed_ = true;
    for (auto id : task_ids_)
        tasks_.cancel(id);
    if (actions_.close)
        actions_.close();
}

void UserConfigDialog::redraw() {
    if (actions_.redraw)
        actions_.redraw();
}

ftxui::Component BackendRequiredDialog(std::function<void()> on_close) {
    using namespace ftxui;
    // The bool parameter makes the renderer focusable, as the notice has no widget of its own to
    // take the focus.
    auto view = Renderer([](bool) {
        const Theme& theme = Theme::current();
        return vbox({text(_("智能体功能提示")) | bold | center | theme.style("dialog-title"),
                     text(""), text(_("请选择 Corvel 来使用智能体功能")) | center, text(""),
                     text(_("按任意键关闭")) | dim | center}) |
               border | size(WIDTH, GREATER_THAN, 40) | theme.style("dialog");
    });
    return CatchEvent(view, [on_close = std::move(on_close)](Event key) {
        // Any key or click closes the notice; moving the mouse does not.
        if (key.is_mouse() && key.mouse().motion != Mouse::Pressed)
            return false;
        if (key.is_cursor_position() || key == Event::Custom)
            return false;
        // on_close must hold a function: it is called without the check that UserConfigDialog
        // makes for its actions.
        on_close();
        return true;
    });
}

}  // namespace tavik::app::dialogs
