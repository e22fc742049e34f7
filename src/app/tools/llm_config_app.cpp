/*
 * Runs a window that lists the service's models and lets an administrator create, edit and delete
 * them and choose the defaults. open pushes the screen and starts load_models, which logs in
 * through prepare_client and passes the listing to on_models_loaded. Service calls go through
 * start_worker, which keeps one task slot, and their failures come back as a toast or as the
 * status text. A successful save or delete sets changed_ and reloads the list, and changed_
 * reaches the caller when the screen closes. Tasks and callbacks hold a plain pointer to the
 * screen, so it must outlive them.
 */
#include "app/tools/llm_config_app.hpp"

#include "app/program_runtime.hpp"

#include <algorithm>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/screen/terminal.hpp>

#include "app/focus_cycle.hpp"
#include "app/tools/default_model_screen.hpp"
#include "app/tools/form_layout.hpp"
#include "app/tools/visible_rows.hpp"
#include "app/ui/focusable_area.hpp"
#include "app/ui/markdown/printable.hpp"
#include "app/ui/text.hpp"
#include "app/ui/theme.hpp"
#include "backend/endpoint_error.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/event_loop.hpp"

namespace tavik::app::tools {
namespace {

// How long leaving waits for cancelled calls and the client to end.
constexpr auto EXIT_GRACE = std::chrono::seconds(5);
constexpr int MAX_WIDTH = 130;

log::Logger llm_config_app_logger() {
    return log::get_logger("tavik.app.tools.llm_config");
}

// Runs `action`. A failure is logged under `log_message` with its trace and
// its text handed to `on_failure`; a cancellation goes on to the caller.
boost::asio::awaitable<void> guarded(boost::asio::awaitable<void> action, const char* log_message,
                                     std::function<void(const std::string&)> on_failure) {
    std::exception_ptr error;
    try {
        co_await std::move(action);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error)
        co_return;
    // Starting a new worker cancels the previous one; without this test such a replaced call would
    // be reported to the user as a failure.
    if (runtime::is_cancellation(error))
        std::rethrow_exception(error);
    log::log_exception(llm_config_app_logger(), log_message, error);
    on_failure(backend::error_text(error));
}

}  // namespace

ftxui::Element model_list_item(const backend::ModelInfo& model, bool highlighted, int width) {
    using namespace ftxui;
    const std::string types = tool::model_types_label(model);
    // The type label keeps its full width and the name gets the rest, less three blanks. With a
    // width of 60 and a label of 8 columns the name has 49; the minimum of 1 covers a narrow
    // terminal, where the difference can fall to zero or below.
    const int room = std::max(1, width - ui::display_width(types) - 3);
    Element row = hbox(
        {text(" "),
         text(ui::truncate_to_width(ui::markdown::printable_text(model.display_text()), room)) |
             bold,
         filler(), text(types) | dim, text(" ")});
    // In ftxui, focus marks the row that an enclosing frame scrolls into view.
    if (highlighted)
        row = row | inverted | focus;
    return row;
}

ftxui::Element model_list(const std::vector<backend::ModelInfo>& models, std::size_t cursor,
                          int width, ftxui::Box* box) {
    return visible_rows(
        models.size(), cursor,
        [&models, cursor, width](std::size_t i) {
            // Rows stand beside the scroll bar when there is one.
            return model_list_item(models[i], i == cursor, width - 1);
        },
        box);
}

LLMConfigScreen::LLMConfigScreen(ui::AppLoop& loop, runtime::TaskSet& tasks,
                                 config::ConfigManager& config)
    : loop_(loop),
      tasks_(tasks),
      config_(config),
      header_(_("LLM Configurator"), ""),
      status_text_(_("正在加载模型列表...")) {}

// The value the screen is dismissed with is ignored: changed_ is read at closing time, so the
// caller gets the current state however the screen ends.
void LLMConfigScreen::open(std::function<void(bool changed)> on_close) {
    screen_id_ = loop_.screens().push(
        build(), [this, on_close = std::move(on_close)](std::any) { on_close(changed_); },
        {.name = LLM_CONFIG_SCREEN_NAME, .kind = ui::ScreenKind::full, .keys = build_keys()});
    start_worker("load-models", load_models());
}

std::shared_ptr<ui::KeyMap> LLMConfigScreen::build_keys() {
    // on_list_event returns false for these keys, which leaves them to the bindings. new_model,
    // refresh and quit are shared with the buttons of build.
    auto keys = std::make_shared<ui::KeyMap>();
    keys->bind({"n", "new_model", _("新建"), [this] { new_model(); }});
    keys->bind({"enter", "edit_model", _("编辑"), [this] { edit_model(); }});
    keys->bind({"d", "delete_model", _("删除"), [this] { delete_highlighted(); }});
    keys->bind({"r", "refresh", _("刷新"), [this] { refresh(); }});
    keys->bind({"escape", "quit", _("退出"), [this] { quit(); }});
    return keys;
}

ftxui::Component LLMConfigScreen::build() {
    using namespace ftxui;
    // Four columns go to two borders, the container's and the list area's: a 200-column terminal
    // gives a container of 130 and rows within 126.
    list_ = CatchEvent(ui::focusable_area([this](bool) {
                           return render_list(container_width(95, MAX_WIDTH) - 4);
                       }),
                       [this](Event event) { return on_list_event(event); });
    const Components button_list{
        as_choice(styled_button(
            _("新建模型"), [this] { new_model(); }, "primary")),
        as_choice(styled_button(_("刷新列表"), [this] { refresh(); })),
        as_choice(styled_button(
            _("退出"), [this] { quit(); }, "error")),
        as_choice(styled_button(
            _("设置默认"), [this] { default_models(); }, "warning")),
    };
    auto buttons = Container::Horizontal(button_list);
    // Tab goes from the list through the buttons and back to the list,
    // instead of cycling inside the button row.
    Components tab_order{list_};
    tab_order.insert(tab_order.end(), button_list.begin(), button_list.end());
    auto body =
        with_tab_focus(Container::Vertical({list_, buttons}), [tab_order] { return tab_order; });
    return Renderer(body, [this, buttons] {
        const Theme& theme = Theme::current();
        const Palette& palette = theme.palette();
        Element status;
        if (status_visible_) {
            Decorator look = status_class_ == StatusClass::loading ? color(palette.warning)
                             : status_class_ == StatusClass::error ? color(palette.error)
                                                                   : dim;
            status = paragraph(ui::markdown::printable_text(status_text_)) | look | center;
        }
        // The status takes the place of the list, which stays in the container and keeps its
        // highlight. highlighted() returns null meanwhile, so edit and delete cannot act on a row
        // that is not shown.
        Element area = status_visible_ ? vbox({filler(), status, filler()}) : list_->Render();
        const int width = container_width(95, MAX_WIDTH);
        return centred_container(
            vbox({header_.render(width - 2) | theme.style("header"),
                  text(_("大模型配置管理")) | bold | center, area | border | flex, skipped_line(),
                  text(status_bar_) | dim | italic,
                  text(_("快捷键: [N] 新建  [Enter] 编辑  [D] 删除  [R] 刷新  [Esc] 退出")) | dim,
                  spaced(buttons) | center}),
            95, MAX_WIDTH, 95);
    });
}

// Entries of the listing that could not be read are said to be missing, so
// that nobody creates them again believing they are gone.
ftxui::Element LLMConfigScreen::skipped_line() const {
    using namespace ftxui;
    if (skipped_ == 0 || status_visible_)
        return emptyElement();
    return text(_("模型列表中有 {count} 个条目无法读取，已跳过", {{"count", skipped_}})) |
           color(Theme::current().palette().warning);
}

ftxui::Element LLMConfigScreen::render_list(int width) {
    using namespace ftxui;
    return model_list(models_, cursor_, width, &list_box_);
}

// Keys move the highlight; the wheel scrolls it; a click highlights a row,
// and a click on the highlighted row edits it.
bool LLMConfigScreen::on_list_event(ftxui::Event event) {
    using ftxui::Event;
    using ftxui::Mouse;
    // Also keeps the subtraction below from wrapping around at size 0.
    if (models_.empty())
        return false;
    const std::size_t last = models_.size() - 1;
    if (event.is_mouse()) {
        const Mouse& mouse = event.mouse();
        if (!list_box_.Contain(mouse.x, mouse.y))
            return false;
        if (mouse.button == Mouse::WheelUp) {
            cursor_ = cursor_ > 0 ? cursor_ - 1 : 0;
        } else if (mouse.button == Mouse::WheelDown) {
            cursor_ = std::min(cursor_ + 1, last);
        } else if (mouse.button == Mouse::Left && mouse.motion == Mouse::Pressed) {
            list_->TakeFocus();
            // Rows scroll with the highlight; count from the visible top.
            const int height = list_box_.y_max - list_box_.y_min + 1;
            // If row 12 is at the top and the box starts at y 5, a click at y 8 means row 15.
            const std::size_t row = first_visible_row(models_.size(), cursor_, height) +
                                    static_cast<std::size_t>(mouse.y - list_box_.y_min);
            // The box can be taller than the list; a click below the last row is taken but changes
            // nothing.
            if (row > last)
                return true;
            if (row == cursor_)
                edit_model();
            cursor_ = row;
        } else {
            return false;
        }
        return true;
    }
    // At either end the arrow falls through to the last branch and is not consumed, so the
    // enclosing vertical container can move the focus, for instance from the last row down to the
    // buttons.
    if (event == Event::ArrowUp && cursor_ > 0)
        --cursor_;
    else if (event == Event::ArrowDown && cursor_ < last)
        ++cursor_;
    else if (event == Event::Home)
        cursor_ = 0;
    else if (event == Event::End)
        cursor_ = last;
    else
        return false;
    return true;
}

// The service calls of the screen share one slot, so a new action cancels whatever is still
// running, a save as well as a load. worker_ keeps its id after a task ends, so cancel is also
// called with ids of finished tasks.
void LLMConfigScreen::start_worker(std::string name, boost::asio::awaitable<void> task) {
    if (worker_)
        tasks_.cancel(*worker_);
    worker_ = tasks_.spawn(std::move(name), std::move(task));
}

// The failures tested here are shown through on_load_error and end in a normal return that leaves
// client_ready_ false. Once the flag is set, later refreshes skip the login.
boost::asio::awaitable<void> LLMConfigScreen::prepare_client() {
    if (client_ready_)
        co_return;
    const std::string& url = config_.get_corvel_url();
    if (url.empty()) {
        on_load_error(_("未配置后端服务地址"));
        co_return;
    }
    // A client whose login failed is kept, and the next refresh tries again with it.
    if (!client_)
        client_ = std::make_unique<vorla::VorlaChatClient>(loop_.executor(), url, "", &config_);
    const bool loaded = co_await client_->ensure_user_info_loaded();
    if (!loaded) {
        on_load_error(_("登录失败，无法获取用户信息"));
        co_return;
    }
    if (!client_->is_admin()) {
        on_load_error(_("当前用户不是管理员，无法管理模型"));
        co_return;
    }
    llm_config_app_logger()->info("后端客户端初始化成功，用户: {}", client_->get_user_name());
    client_ready_ = true;
}

// Logging in and the administrator check come first, and are tried again
// by a refresh after they failed; the list is only asked for once they
// succeeded, so their error stays on the screen.
boost::asio::awaitable<void> LLMConfigScreen::load_models() {
    auto prepare = guarded(prepare_client(), "初始化后端客户端失败", [this](const std::string& e) {
        on_load_error(_("初始化失败: {error}", {{"error", e}}));
    });
    co_await std::move(prepare);
    // guarded has already swallowed any failure of the login, so the flag is the only sign of
    // success.
    if (!client_ready_)
        co_return;
    auto fetch = guarded(fetch_models(), "加载模型列表失败", [this](const std::string& e) {
        on_load_error(_("加载模型列表失败: {error}", {{"error", e}}));
    });
    co_await std::move(fetch);
}

boost::asio::awaitable<void> LLMConfigScreen::fetch_models() {
    auto listing = co_await model_api().list_models();
    on_models_loaded(std::move(listing));
}

// Throws instead of returning null. Its callers run inside guarded, so an action tried before the
// client exists, such as saving a new model without a service address, ends as an error message.
vorla::VorlaModelManager& LLMConfigScreen::model_api() {
    if (!client_)
        throw std::runtime_error(_("后端客户端未就绪"));
    return client_->model_manager();
}

void LLMConfigScreen::on_models_loaded(vorla::ModelListing listing) {
    models_ = std::move(listing.models);
    skipped_ = listing.skipped;
    // Keeps the highlight near its place after a reload: with the cursor at 9 and 7 models left it
    // moves to 6. The empty list is handled apart because size() - 1 would wrap around.
    cursor_ = models_.empty() ? 0 : std::min(cursor_, models_.size() - 1);
    if (models_.empty()) {
        show_status(_("暂无模型，点击「新建模型」添加"), StatusClass::empty);
    } else {
        // Only a listing with entries clears the status; after an error the text stays and the old
        // rows remain hidden.
        status_visible_ = false;
        list_->TakeFocus();
    }
    status_bar_ = _("共 {count} 个模型", {{"count", models_.size()}});
    loop_.request_redraw();
}

void LLMConfigScreen::on_load_error(std::string error) {
    show_status(std::move(error), StatusClass::error);
}

void LLMConfigScreen::show_status(std::string text, StatusClass status_class) {
    status_text_ = std::move(text);
    status_class_ = status_class;
    status_visible_ = true;
    loop_.request_redraw();
}

// The pointer goes into models_ and is valid until the next listing replaces it. Callers copy what
// they need before anything is awaited: open_editor takes the model by value, remove_model the id.
const backend::ModelInfo* LLMConfigScreen::highlighted() const {
    if (status_visible_ || cursor_ >= models_.size())
        return nullptr;
    return &models_[cursor_];
}

void LLMConfigScreen::notify_error(const std::string& text) {
    loop_.toasts().notify(text, ui::Severity::error);
    loop_.request_redraw();
}

void LLMConfigScreen::new_model() {
    open_model_edit_screen(
        loop_, tool::EditableModelConfig{},
        [this](std::optional<ModelEditResult> result) { edit_form_closed("", std::move(result)); });
}

void LLMConfigScreen::edit_model() {
    const backend::ModelInfo* model = highlighted();
    if (model == nullptr) {
        loop_.toasts().notify(_("请先选择一个模型"), ui::Severity::warning);
        return;
    }
    start_worker("open-editor",
                 guarded(open_editor(*model), "获取模型配置失败", [this](const std::string& e) {
                     notify_error(_("获取模型配置失败: {error}", {{"error", e}}));
                 }));
}

boost::asio::awaitable<void> LLMConfigScreen::open_editor(backend::ModelInfo model) {
    const std::string target = model.display_text();
    // The form is only opened once the configuration has arrived; if the call fails the list stays
    // and a toast tells why.
    auto config = co_await model_api().get_model_config(target);
    auto record = tool::EditableModelConfig::from_model_info(model, config);
    // target is copied into the callback because the form outlives this coroutine.
    open_model_edit_screen(loop_, std::move(record),
                           [this, target](std::optional<ModelEditResult> result) {
                               edit_form_closed(target, std::move(result));
                           });
    loop_.request_redraw();
}

// `target` is the id (or model name) the form was opened for: a deletion
// from the form removes that model whatever the id field says now.
void LLMConfigScreen::edit_form_closed(const std::string& target,
                                       std::optional<ModelEditResult> result) {
    if (!result)
        return;
    if (result->delete_requested)
        delete_model(target);
    else
        start_worker("save-model",
                     guarded(save_model(std::move(result->record)), "保存模型失败",
                             [this](const std::string& e) {
                                 notify_error(_("保存模型失败: {error}", {{"error", e}}));
                             }));
}

boost::asio::awaitable<void> LLMConfigScreen::save_model(tool::EditableModelConfig record) {
    const backend::LLMConfig config = record.to_vorla_config();
    co_await model_api().create_or_update_model(config);
    loop_.toasts().notify(_("模型保存成功"), ui::Severity::information);
    // Set only after the service has accepted the model, so a failed save reports no change.
    changed_ = true;
    // Comes last: refresh starts a new worker in the slot this coroutine still holds and so
    // cancels it. Nothing may be awaited afterwards.
    refresh();
}

void LLMConfigScreen::delete_highlighted() {
    const backend::ModelInfo* model = highlighted();
    if (model == nullptr) {
        loop_.toasts().notify(_("请先选择一个模型"), ui::Severity::warning);
        return;
    }
    delete_model(model->display_text());
}

void LLMConfigScreen::delete_model(const std::string& llm_id) {
    start_worker("delete-model",
                 guarded(remove_model(llm_id), "删除模型失败", [this](const std::string& e) {
                     notify_error(_("删除模型失败: {error}", {{"error", e}}));
                 }));
}

// Takes the id by value, because the coroutine runs on after the caller's reference may have
// ended. It ends with refresh for the same reason as save_model.
boost::asio::awaitable<void> LLMConfigScreen::remove_model(std::string llm_id) {
    co_await model_api().delete_model(llm_id);
    loop_.toasts().notify(_("模型已删除: {id}", {{"id", llm_id}}), ui::Severity::information);
    changed_ = true;
    refresh();
}

void LLMConfigScreen::refresh() {
    show_status(_("正在刷新..."), StatusClass::loading);
    start_worker("load-models", load_models());
}

void LLMConfigScreen::default_models() {
    // Tests models_, not the status, so the last loaded list can still be used after a failed
    // refresh.
    if (models_.empty()) {
        loop_.toasts().notify(_("暂无可用模型"), ui::Severity::warning);
        return;
    }
    // No current values are passed, so both selects start on the blank choice.
    open_default_model_screen(loop_, models_, std::nullopt, std::nullopt,
                              [this](std::optional<backend::LLMGlobalSetting> setting) {
                                  if (setting)
                                      save_default_models(*setting);
                              });
}

void LLMConfigScreen::save_default_models(const backend::LLMGlobalSetting& setting) {
    start_worker(
        "save-default-models",
        guarded(send_default_models(setting), "保存默认模型设置失败", [this](const std::string& e) {
            notify_error(_("保存默认模型设置失败: {error}", {{"error", e}}));
        }));
}

boost::asio::awaitable<void> LLMConfigScreen::send_default_models(
    backend::LLMGlobalSetting setting) {
    co_await model_api().update_global_setting(setting);
    loop_.toasts().notify(_("默认模型设置已保存"), ui::Severity::information);
    loop_.request_redraw();
}

void LLMConfigScreen::quit() {
    // Dismissing runs the callback given to push in open, and through it the caller's on_close,
    // which ends the application.
    if (screen_id_)
        loop_.screens().dismiss_screen(*screen_id_, changed_);
}

boost::asio::awaitable<void> LLMConfigScreen::close_client() {
    if (!client_)
        co_return;
    // A failure to close only goes to the debug log, since the window is gone and the outcome is
    // decided.
    try {
        co_await client_->close();
    } catch (const std::exception& e) {
        llm_config_app_logger()->debug("关闭客户端失败: {}", e.what());
    }
}

LLMConfigOutcome run_llm_config_application(config::ConfigManager& config) {
    // The runtime is declared before the screen and so destroyed after it, which keeps the loop
    // and the task set valid for as long as the screen uses them.
    ProgramRuntime runtime;
    auto& loop = runtime.loop();
    runtime.tasks().set_outcome_handler([](const runtime::TaskOutcome& outcome) {
        if (outcome.kind != runtime::TaskOutcome::Kind::error)
            return;
        try {
            // The stored exception is rethrown to make it the current one while log_exception
            // runs.
            std::rethrow_exception(outcome.error);
        } catch (...) {
            log::log_exception(llm_config_app_logger(), "后台任务失败");
        }
    });
    LLMConfigOutcome outcome;
    LLMConfigScreen screen(loop, runtime.tasks(), config);
    loop.keys().bind({"ctrl+c", "interrupt", _("退出"),
                      [&] {
                          outcome.interrupted = true;
                          runtime.exit();
                      },
                      /*show=*/false, /*priority=*/true});
    // Closing the screen records whether anything changed and then ends the loop; the empty
    // renderer run below is only the ground the screen lies on.
    screen.open([&](bool changed) {
        outcome.changed = changed;
        runtime.exit();
    });
    // A signal or a vanished terminal ends it as ctrl+c does.
    if (runtime.run(ftxui::Renderer([] { return ftxui::text(""); })) != 0)
        outcome.interrupted = true;
    // Every task has ended by now; the client the screen made goes last.
    runtime::run_until_complete(runtime.io(), screen.close_client());
    return outcome;
}

}  // namespace tavik::app::tools
