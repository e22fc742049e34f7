#include "app/tui.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/screen/terminal.hpp>

#include "app/command_input.hpp"
#include "app/dialogs/common.hpp"
#include "app/tui_entry.hpp"
#include "app/tui_log.hpp"
#include "app/ui/footer.hpp"
#include "app/ui/paste.hpp"
#include "app/ui/theme.hpp"
#include "backend/factory.hpp"
#include "backend/openai.hpp"
#include "backend/vorla/client.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "sys/paths.hpp"
#include "sys/version.hpp"

namespace tavik::app {

log::Logger tui_logger() {
    return log::get_logger("tavik.app.tui");
}

namespace {

// Lines moved by one page key.
constexpr int PAGE_ROWS = 10;

}  // namespace

IntelligentTerminal::IntelligentTerminal(ProgramRuntime& runtime)
    : runtime_(runtime),
      loop_(runtime.loop()),
      background_tasks(runtime.tasks()),
      current_agent(initial_agent(config_manager)),
      header_(_("Tavik Assistant"), _("Intelligent CLI Assistant {version}",
                                      {{"version", std::string(sys::PROGRAM_VERSION)}})),
      logo_(sys::process_environment()) {
    background_tasks.set_outcome_handler([this](const runtime::TaskOutcome& outcome) {
        if (outcome.kind != runtime::TaskOutcome::Kind::error)
            return;
        try {
            std::rethrow_exception(outcome.error);
        } catch (...) {
            log::log_exception(tui_logger(), "Task execution error occurred");
        }
        display_error_in_ui(outcome.error);
    });
    // Whatever way out is taken, no late render of a stream may reach the
    // screen, and nothing is shown any more.
    runtime_.on_shutdown([this] {
        bump_render_generation("exit");
        running_ = false;
    });
}

IntelligentTerminal::~IntelligentTerminal() = default;

int run_intelligent_terminal() {
    ProgramRuntime runtime;
    IntelligentTerminal terminal(runtime);
    return terminal.run();
}

int IntelligentTerminal::run() {
    bind_keys();
    running_ = true;
    for (auto& notice : config::ConfigManager::take_notices())
        loop_.toasts().notify(std::move(notice), ui::Severity::warning);
    const int status = runtime_.run(build_layout());
    running_ = false;
    return status;
}

// Before the first frame the box is empty; the terminal's width stands in.
int IntelligentTerminal::output_width() const {
    if (output_box_.x_max <= output_box_.x_min)
        return ftxui::Terminal::Size().dimx;
    return output_box_.x_max - output_box_.x_min + 1;
}

void IntelligentTerminal::report_markdown_render_duration(double seconds) {
    markdown_timing_.record(seconds);
}

ftxui::Component IntelligentTerminal::build_output_area() {
    using namespace ftxui;
    auto area = Renderer([this](bool focused) {
        int width = output_width();
        int height = output_box_.y_max - output_box_.y_min + 1;
        if (output_box_.y_max <= output_box_.y_min)
            height = std::max(1, Terminal::Size().dimy - 4);
        Element content =
            has_conversation_ ? output_.render(width, height) : logo_.render(width) | center;
        content = content | flex | reflect(output_box_);
        const Theme& theme = Theme::current();
        return focused ? content | theme.style("#output-container:focus")
                       : content | theme.style("#output-container");
    });
    return CatchEvent(area, [this](Event event) {
        if (event.is_mouse()) {
            const Mouse& mouse = event.mouse();
            if (!output_box_.Contain(mouse.x, mouse.y))
                return false;
            if (mouse.button == Mouse::WheelUp) {
                output_.scroll_up(3);
            } else if (mouse.button == Mouse::WheelDown) {
                output_.scroll_down(3);
            } else {
                // A click chooses the entry that copying takes; the event
                // goes on, so that dragging still selects text.
                if (mouse.button == Mouse::Left && mouse.motion == Mouse::Pressed) {
                    output_.choose_item_at(mouse.y - output_box_.y_min);
                    output_area_->TakeFocus();
                }
                return false;
            }
            return true;
        }
        if (!output_area_->Focused())
            return false;
        if (event == Event::ArrowUp)
            output_.scroll_up(1);
        else if (event == Event::ArrowDown)
            output_.scroll_down(1);
        else if (event == Event::PageUp)
            output_.scroll_up(PAGE_ROWS);
        else if (event == Event::PageDown)
            output_.scroll_down(PAGE_ROWS);
        else if (event == Event::Home)
            output_.scroll_to_top();
        else if (event == Event::End)
            output_.scroll_to_end();
        else
            return false;
        return true;
    });
}

ftxui::Component IntelligentTerminal::build_layout() {
    using namespace ftxui;
    input_ = command_input(input_text_, {.placeholder = _("Enter command or question..."),
                                         .on_submit = [this](const std::string& line) {
                                             submit(line);
                                             // submit() clears the input of a line it took.
                                             return input_text_.empty();
                                         }});
    input_area_ = Container::Vertical({input_});
    output_area_ = build_output_area();
    auto body = Container::Vertical({output_area_, input_area_});
    body->SetActiveChild(input_area_);
    // The configuration is checked once the first frame is on screen, so a
    // slow backend never delays it.
    loop_.after_refresh([this] { spawn("configuration-check", configuration_check()); });
    return Renderer(body, [this] {
        const Theme& theme = Theme::current();
        int width = Terminal::Size().dimx;
        Element input_line = mcp_mode_ == "normal"
                                 ? hbox({text("> "), input_area_->Render() | flex}) |
                                       theme.style("#input-container.normal-mode")
                                 : input_area_->Render() | theme.style("#input-container.mcp-mode");
        return vbox({header_.render(width) | theme.style("header"), output_area_->Render() | flex,
                     std::move(input_line), ui::footer(loop_.screens().active_bindings())});
    });
}

void IntelligentTerminal::bind_keys() {
    auto& keys = loop_.keys();
    keys.bind({"ctrl+q", "request_quit", _("Quit"), [this] { request_quit(); }});
    keys.bind({"ctrl+s", "settings", _("Settings"), [this] { open_settings(); }});
    keys.bind({"ctrl+r", "reset_conversation", _("Reset"), [this] { reset_conversation(); }});
    keys.bind({"ctrl+t", "choose_agent", _("Agent"), [this] { choose_agent(); }});
    keys.bind({"ctrl+c", "cancel", _("Cancel"), [this] { cancel_or_copy(); }, true, true});
    keys.bind({"tab", "toggle_focus", _("Focus"), [this] { toggle_focus(); }});
}

bool IntelligentTerminal::is_in_main_interface() {
    return loop_.screens().depth() == 0;
}

void IntelligentTerminal::focus_current_input_widget() {
    if (mcp_mode_ != "normal" && mcp_mode_ != "confirm" && mcp_mode_ != "parameter") {
        tui_logger()->warn("未知的 MCP 模式: {}，重置为正常模式", mcp_mode_);
        mcp_mode_ = "normal";
    }
    try {
        if (mcp_mode_ != "normal") {
            // The tool-step widget is the input area's only child while it waits.
            if (input_area_ && input_area_->ChildCount() == 1 &&
                input_area_->ChildAt(0) != input_) {
                input_area_->ChildAt(0)->TakeFocus();
                return;
            }
            mcp_mode_ = "normal";
        }
        if (input_)
            input_->TakeFocus();
    } catch (const std::exception& e) {
        tui_logger()->debug("聚焦输入组件失败: {}", e.what());
    }
}

void IntelligentTerminal::spawn(std::string name, boost::asio::awaitable<void> task) {
    background_tasks.spawn(std::move(name), std::move(task));
}

namespace {

boost::asio::awaitable<void> client_call(backend::LLMClientBase& client, ClientCall call,
                                         const char* done, const char* failed) {
    try {
        co_await (client.*call)();
        tui_logger()->info("{}", done);
    } catch (const std::exception&) {
        log::log_exception(tui_logger(), failed);
    }
}

}  // namespace

void IntelligentTerminal::spawn_client_call(std::string name, ClientCall call, const char* done,
                                            const char* failed) {
    spawn(std::move(name), client_call(*llm_client_, call, done, failed));
}

backend::LLMClientBase& IntelligentTerminal::get_llm_client() {
    if (!llm_client_)
        llm_client_ = runtime_.adopt(
            backend::BackendFactory::create_client(runtime_.executor(), config_manager));
    if (auto* corvel = dynamic_cast<vorla::VorlaChatClient*>(llm_client_.get())) {
        const std::string& agent = current_agent.first;
        if (!agent.empty() && agent != corvel->current_agent_id())
            corvel->set_current_agent(agent);
        corvel->set_mcp_handler(mcp_handler_.get());
    }
    return *llm_client_;
}

void IntelligentTerminal::refresh_llm_client() {
    std::optional<backend::ConversationHistory> history;
    if (auto* old = dynamic_cast<backend::OpenAIClient*>(llm_client_.get())) {
        history = old->conversation_history();
    }
    runtime_.retire(std::move(llm_client_));
    llm_client_ =
        runtime_.adopt(backend::BackendFactory::create_client(runtime_.executor(), config_manager));
    if (auto* fresh = dynamic_cast<backend::OpenAIClient*>(llm_client_.get()); fresh && history) {
        fresh->set_conversation_history(std::move(*history));
    }
    if (auto* corvel = dynamic_cast<vorla::VorlaChatClient*>(llm_client_.get())) {
        if (!current_agent.first.empty())
            corvel->set_current_agent(current_agent.first);
        corvel->set_mcp_handler(mcp_handler_.get());
        spawn("personal-token-sync", synchronise_personal_token());
    }
}

void IntelligentTerminal::submit(std::string line) {
    if (!is_in_main_interface())
        return;
    boost::algorithm::trim(line);
    if (line.empty() || processing)
        return;
    if (!has_conversation_)
        has_conversation_ = true;
    input_text_.clear();
    add_line("> " + line, true);
    output_.scroll_to_end();
    processing = true;
    spawn("process-command", process_line(std::move(line)));
}

void IntelligentTerminal::request_quit() {
    if (loop_.screens().top_is(dialogs::EXIT_DIALOG_NAME))
        return;
    auto dialog = dialogs::ExitDialog([this] { loop_.screens().dismiss(); }, [this] { exit(); });
    loop_.screens().push(dialog, {}, {dialogs::EXIT_DIALOG_NAME});
}

void IntelligentTerminal::reset_conversation() {
    if (!is_in_main_interface())
        return;
    if (llm_client_)
        llm_client_->reset_conversation();
    cancel_pending_output_renders();
    output_.clear();
    markdown_outputs_.clear();
    tool_steps_.reset();
    // A widget still waiting could only send into the forgotten conversation.
    if (mcp_mode_ != "normal")
        restore_normal_input();
    has_conversation_ = false;
    request_redraw();
}

void IntelligentTerminal::cancel_or_copy() {
    if (processing) {
        tui_logger()->info("用户请求取消当前操作");
        bump_render_generation("cancel");
        cancel_pending_output_renders();
        size_t cancelled = background_tasks.size();
        background_tasks.cancel_all();
        if (llm_client_) {
            spawn_client_call("interrupt", &backend::LLMClientBase::interrupt, "LLM 请求已取消",
                              "取消 LLM 请求时出错");
        }
        if (cancelled > 0) {
            add_line("[Cancelled]");
            scroll_output_to_end();
        }
        return;
    }
    try {
        if (loop_.copy_selection())
            return;
        // With nothing selected, the focused output area copies the entry
        // chosen by a click, or else the newest one.
        if (output_area_ && output_area_->Focused()) {
            std::string text = output_.copy_text();
            if (!text.empty())
                loop_.copy_to_clipboard(text);
        }
    } catch (const std::exception&) {
        log::log_exception(tui_logger(), "执行复制操作失败");
    }
}

void IntelligentTerminal::toggle_focus() {
    if (input_area_ && input_area_->Focused()) {
        output_area_->TakeFocus();
    } else {
        focus_current_input_widget();
    }
}

// The shutdown that follows cancels every task and closes the client.
void IntelligentTerminal::exit() {
    runtime_.exit();
}

std::shared_ptr<OutputLine> IntelligentTerminal::add_line(std::string text, bool command_line) {
    tool_steps_.end_cluster();
    auto line = std::make_shared<OutputLine>(std::move(text), command_line);
    output_.add(line->item());
    request_redraw();
    return line;
}

std::shared_ptr<MarkdownOutput> IntelligentTerminal::add_markdown(std::string text) {
    tool_steps_.end_cluster();
    return append_markdown(std::move(text));
}

std::shared_ptr<MarkdownOutput> IntelligentTerminal::append_markdown(std::string text,
                                                                     ftxui::Decorator row_style) {
    auto view = std::make_shared<MarkdownOutput>(*this, std::move(text));
    output_.add(view->item(), std::move(row_style));
    markdown_outputs_.push_back(view);
    request_redraw();
    return view;
}

// A tool-step block is a Markdown view like an answer, but it does not end
// the cluster of steps it belongs to.
std::shared_ptr<MarkdownOutput> IntelligentTerminal::add_tool_block(std::string text,
                                                                    ToolBlock kind) {
    return append_markdown(std::move(text), Theme::current().style(tool_block_class(kind)));
}

bool IntelligentTerminal::on_screen(const std::shared_ptr<MarkdownOutput>& block) const {
    return block && output_.contains(block->item());
}

void IntelligentTerminal::remove_block(const std::shared_ptr<MarkdownOutput>& block) {
    block->cancel_pending_render();
    output_.remove(block->item());
    std::erase(markdown_outputs_, block);
    request_redraw();
}

double IntelligentTerminal::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace tavik::app
