/*
 * Runs the main window of the interactive assistant: an output area above an input line, with key
 * bindings and dialogs on top. Entered lines go through submit() to the conversation, which holds
 * a reference to this object and can report back through the methods that add output. Key bindings
 * and layout are set up before the runtime's loop starts, and slower work runs as background
 * tasks. The output view, the list of Markdown views and the tool-step cluster describe the same
 * screen content, so the methods that add, remove or reset output keep them in step.
 */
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
#include "app/ui/focusable_area.hpp"
#include "app/ui/footer.hpp"
#include "app/ui/paste.hpp"
#include "app/ui/theme.hpp"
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
      header_(_("Tavik Assistant"), _("Intelligent CLI Assistant {version}",
                                      {{"version", std::string(sys::PROGRAM_VERSION)}})),
      logo_(sys::process_environment()),
      backend_(runtime.executor(), config_manager, keeping_by(runtime),
               initial_agent(config_manager).id),
      conversation_(background_tasks, backend_, *this, initial_agent(config_manager)) {
    conversation_.lend_terminal_from(&runtime_);
    background_tasks.set_outcome_handler([this](const runtime::TaskOutcome& outcome) {
        if (outcome.kind != runtime::TaskOutcome::Kind::error)
            return;
        // log_exception() is given no exception, so the stored one is rethrown to make it the
        // current one inside the catch. The stored pointer stays valid afterwards and is passed on
        // to the conversation below. Outcomes of any other kind were dropped above, so a cancelled
        // task shows no error.
        try {
            std::rethrow_exception(outcome.error);
        } catch (...) {
            log::log_exception(tui_logger(), "Task execution error occurred");
        }
        conversation_.show_error(outcome.error);
    });
    // Whatever way out is taken, no late render of a stream may reach the
    // screen, and nothing is shown any more.
    runtime_.on_shutdown([this] {
        conversation_.bump_render_generation("exit");
        running_ = false;
    });
}

IntelligentTerminal::~IntelligentTerminal() = default;

// Both callbacks hold the runtime by reference, so it must outlive the backend session that keeps
// them.
BackendSession::Keeping IntelligentTerminal::keeping_by(ProgramRuntime& runtime) {
    return {[&runtime](std::unique_ptr<backend::LLMClientBase> client) {
                return runtime.adopt(std::move(client));
            },
            [&runtime](std::shared_ptr<backend::LLMClientBase> client) {
                runtime.retire(std::move(client));
            }};
}

int run_intelligent_terminal() {
    // Declared before the terminal so that it is destroyed after it; the terminal keeps references
    // to the runtime throughout its life.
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
    // Both edges of a box are inclusive, so columns 0 to 79 make 80. A box whose right edge is not
    // beyond its left one counts as not laid out yet.
    if (output_box_.x_max <= output_box_.x_min)
        return ftxui::Terminal::Size().dimx;
    return output_box_.x_max - output_box_.x_min + 1;
}

void IntelligentTerminal::report_markdown_render_duration(double seconds) {
    markdown_timing_.record(seconds);
}

// The renderer sizes the content with the box of the previous frame, because reflect() fills in
// the new one during layout, after the content was built. A resize therefore reaches the wrapping
// one frame later. The same box places mouse events.
ftxui::Component IntelligentTerminal::build_output_area() {
    using namespace ftxui;
    auto area = ui::focusable_area([this](bool focused) {
        int width = output_width();
        int height = output_box_.y_max - output_box_.y_min + 1;
        // Stands in until the first layout: a terminal of 24 rows gives 20, and a very short one
        // still gives 1.
        if (output_box_.y_max <= output_box_.y_min)
            height = std::max(1, Terminal::Size().dimy - 4);
        Element content =
            has_conversation_ ? output_.render(width, height) : logo_.render(width) | center;
        content = content | flex | reflect(output_box_);
        const Theme& theme = Theme::current();
        return focused ? content | theme.style("#output-container:focus")
                       : content | theme.style("#output-container");
    });
    // Returning true consumes an event and false passes it on. Mouse events are handled before the
    // focus check, so the wheel scrolls the output while the user is typing; keys count only when
    // the area has the focus, which leaves the arrow keys to the input line otherwise.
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
                // A click chooses the entry or code block that copying
                // takes, and one on a code block's copy mark copies at once;
                // the event goes on, so that dragging still selects text.
                if (mouse.button == Mouse::Left && mouse.motion == Mouse::Pressed) {
                    using Target = ui::markdown::OutputView::ClickTarget;
                    // The view expects a row and a column counted from its own corner. A click at
                    // column 12, row 5 with the box starting at column 2, row 3 becomes row 2,
                    // column 10.
                    if (output_.choose_at(mouse.y - output_box_.y_min,
                                          mouse.x - output_box_.x_min) == Target::copy_mark)
                        loop_.copy_to_clipboard(output_.copy_text());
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
    // A container around a single input, so that a tool-step widget can take the input's place
    // without the layout being rebuilt.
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
        // In normal mode the input line gets a prompt sign; in any other mode the area shows its
        // current child without one.
        Element input_line = conversation_.tool_step_mode() == Conversation::ToolStepMode::normal
                                 ? hbox({text("> "), input_area_->Render() | flex}) |
                                       theme.style("#input-container.normal-mode")
                                 : input_area_->Render() | theme.style("#input-container.mcp-mode");
        // The output area is the one row that flexes, so it takes the height left over by the
        // header, notice, input and footer.
        Elements rows{header_.render(width) | theme.style("header"), output_area_->Render() | flex};
        if (waiting_notice_)
            rows.push_back(text(*waiting_notice_) | dim);
        rows.push_back(std::move(input_line));
        // Asked for on each frame, so the footer follows the bindings that are active at that
        // moment, including those of a pushed screen.
        rows.push_back(ui::footer(loop_.screens().active_bindings()));
        return vbox(std::move(rows));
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
    if (conversation_.tool_step_mode() != Conversation::ToolStepMode::normal) {
        // The tool-step widget is the input area's only child while it waits.
        if (input_area_ && input_area_->ChildCount() == 1 && input_area_->ChildAt(0) != input_) {
            input_area_->ChildAt(0)->TakeFocus();
            return;
        }
        conversation_.restore_input();
        return;
    }
    if (input_)
        input_->TakeFocus();
}

void IntelligentTerminal::spawn(std::string name, boost::asio::awaitable<void> task) {
    background_tasks.spawn(std::move(name), std::move(task));
}

void IntelligentTerminal::refresh_llm_client() {
    // The client is replaced first, and the waiting step is withdrawn whether or not there is an
    // account. The token is synchronised just for an account, in the background, so the caller
    // does not wait for it.
    const bool has_account = backend_.replace(conversation_.agent().id);
    // The new client knows nothing of the old one's conversation.
    conversation_.withdraw_waiting_step();
    if (has_account)
        spawn("personal-token-sync",
              runtime::log_failure(backend_.synchronise_personal_token(), tui_logger(),
                                   "加载用户信息或同步 personalToken 时发生错误"));
}

void IntelligentTerminal::submit(std::string line) {
    if (!is_in_main_interface())
        return;
    // A line refused here, or above because a screen is open, leaves the input text untouched, so
    // a question typed while the conversation is busy is not lost.
    boost::algorithm::trim(line);
    if (line.empty() || conversation_.busy())
        return;
    if (!has_conversation_)
        has_conversation_ = true;
    input_text_.clear();
    // The echo is added before the conversation gets the line, so whatever the conversation
    // outputs lands below it. Scrolling to the end brings it into view even if the user had
    // scrolled up.
    add_line("> " + line, true);
    output_.scroll_to_end();
    conversation_.submit(line);
}

void IntelligentTerminal::request_quit() {
    // Pressing the key again while the dialog is on top must not stack a second one.
    if (loop_.screens().top_is(dialogs::EXIT_DIALOG_NAME))
        return;
    auto dialog = dialogs::ExitDialog([this] { loop_.screens().dismiss(); }, [this] { exit(); });
    loop_.screens().push(dialog, {}, {dialogs::EXIT_DIALOG_NAME});
}

void IntelligentTerminal::reset_conversation() {
    if (!is_in_main_interface())
        return;
    // The conversation is reset before the screen is cleared, and pending renders are cancelled
    // while the list of Markdown views is still filled. Clearing the flag last brings the logo
    // back in place of the output.
    conversation_.reset();
    cancel_pending_output_renders();
    output_.clear();
    markdown_outputs_.clear();
    tool_steps_.reset();
    has_conversation_ = false;
    request_redraw();
}

// One key with several meanings, tried in order: cancel the conversation's work, cancel the
// loading of the agents, copy the selection, copy from the focused output area. The first that
// applies ends the call, so a running answer is stopped before anything is copied.
void IntelligentTerminal::cancel_or_copy() {
    if (conversation_.cancel())
        return;
    // The agents still loading: the user no longer wants the dialog.
    if (agent_listing_ && background_tasks.cancel(*std::exchange(agent_listing_, std::nullopt))) {
        tui_logger()->info("已取消获取智能体列表");
        return;
    }
    try {
        if (loop_.copy_selection())
            return;
        // With nothing selected, the focused output area copies the code
        // block or entry chosen by a click, or else the newest entry.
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
    // Tests the whole area and not the input itself, so a tool-step widget in it counts as well.
    // If the focus is anywhere else, it goes to the input side.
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

std::shared_ptr<OutputEntry> IntelligentTerminal::add_line(std::string text, bool command_line) {
    // Ends the current group of tool steps, so that steps arriving after this line do not join the
    // group above it.
    tool_steps_.end_cluster();
    auto line = std::make_shared<OutputLine>(std::move(text), command_line);
    output_.add(line->item());
    request_redraw();
    return line;
}

std::shared_ptr<OutputEntry> IntelligentTerminal::add_error_output(std::string text) {
    tool_steps_.end_cluster();
    auto line = std::make_shared<OutputLine>(std::move(text));
    output_.add(line->item(), ftxui::dim);
    request_redraw();
    return line;
}

void IntelligentTerminal::show_warning(std::string text) {
    loop_.toasts().notify(std::move(text), ui::Severity::warning);
}

std::shared_ptr<OutputEntry> IntelligentTerminal::add_markdown(std::string text) {
    tool_steps_.end_cluster();
    return append_markdown(std::move(text));
}

// Leaves the cluster of tool steps alone; add_markdown() ends it before calling this. The view is
// registered twice, its item in the output and the view itself in the Markdown list, and
// remove_block() has to undo both.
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
    // A null block, or one that was removed or cleared by a reset, counts as not on screen.
    return block && output_.contains(block->item());
}

void IntelligentTerminal::remove_block(const std::shared_ptr<MarkdownOutput>& block) {
    // The block must not be null here. Its pending render is cancelled first, so that none comes
    // due for a view that has left the output.
    block->cancel_pending_render();
    output_.remove(block->item());
    std::erase(markdown_outputs_, block);
    request_redraw();
}

}  // namespace tavik::app
