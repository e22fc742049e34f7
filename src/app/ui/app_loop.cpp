#include "app/ui/app_loop.hpp"

#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/loop.hpp>
#include <ftxui/component/mouse.hpp>

#include "app/ui/clipboard.hpp"
#include "app/ui/keys.hpp"
#include "app/ui/paste.hpp"
#include "app/ui/terminal_watch.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/timer_slack.hpp"
#include "log/manager.hpp"
#include "runtime/event_loop.hpp"

namespace tavik::app::ui {
namespace {

// The root sits above everything: it swallows our redraw wake-ups and
// reports each frame it draws.
class Root : public ftxui::ComponentBase {
  public:
    Root(ftxui::Component content, bool& drawn, std::function<void(ftxui::Event)> on_input)
        : drawn_(drawn), on_input_(std::move(on_input)) {
        Add(std::move(content));
    }

    bool OnEvent(ftxui::Event event) override {
        if (event == ftxui::Event::Custom)
            return true;
        on_input_(event);
        event = uniform_key(std::move(event));
        const bool handled = ComponentBase::OnEvent(event);
        // FTXUI ends the program on an unhandled ctrl+c; here it is a key
        // like any other and must never kill the application.
        return handled || event == ftxui::Event::CtrlC;
    }

    ftxui::Element OnRender() override {
        drawn_ = true;
        return ComponentBase::OnRender();
    }

  private:
    bool& drawn_;
    std::function<void(ftxui::Event)> on_input_;
};

// Bracketed paste on while it lives: made once FTXUI has set the terminal
// up, ended after FTXUI has restored it.
struct BracketedPasteMode {
    BracketedPasteMode() { std::cout << BRACKETED_PASTE_ON << std::flush; }
    ~BracketedPasteMode() { std::cout << BRACKETED_PASTE_OFF << std::flush; }
    BracketedPasteMode(const BracketedPasteMode&) = delete;
    BracketedPasteMode& operator=(const BracketedPasteMode&) = delete;
};

template <class F>
void guarded_turn(F&& step) {
    try {
        step();
    } catch (...) {
        log::log_exception(log::get_logger("tavik.app.ui"), "界面事件处理出错");
    }
}

}  // namespace

AppLoop::AppLoop(boost::asio::io_context& io, runtime::Signals& signals)
    : io_(io),
      signals_(signals),
      screen_(ftxui::ScreenInteractive::Fullscreen()),
      redraw_([this] { screen_.PostEvent(ftxui::Event::Custom); }),
      screens_([this] { request_redraw(); }),
      toasts_(io.get_executor(), [this] { request_redraw(); }) {
    // Asked before the first colour is made, so that theme and FTXUI agree.
    detect_color_depth();
    screen_.ForceHandleCtrlC(false);
    screen_.ForceHandleCtrlZ(false);
}

void AppLoop::on_terminal_lost(std::function<void()> handler) {
    on_terminal_lost_ = std::move(handler);
}

void AppLoop::after_refresh(std::function<void()> call) {
    refresh_.after_refresh(std::move(call));
    request_redraw();
}

std::string AppLoop::selection() {
    return selection_dragged_ ? screen_.GetSelection() : std::string();
}

void AppLoop::note_mouse(const ftxui::Mouse& mouse) {
    if (mouse.button != ftxui::Mouse::Left)
        return;
    if (mouse.motion == ftxui::Mouse::Pressed) {
        press_x_ = mouse.x;
        press_y_ = mouse.y;
        selection_dragged_ = false;
    } else if (mouse.x != press_x_ || mouse.y != press_y_) {
        selection_dragged_ = true;
    }
}

void AppLoop::copy_to_clipboard(std::string_view text) {
    ui::copy_to_clipboard(std::cout, text, inside_tmux());
}

bool AppLoop::copy_selection() {
    const std::string selected = selection();
    if (selected.empty())
        return false;
    copy_to_clipboard(selected);
    return true;
}

ftxui::Component AppLoop::make_root() {
    return ftxui::Make<Root>(toasts_.layer(with_bracketed_paste(screens_.component())),
                             frame_drawn_,
                             [this](ftxui::Event event) { note_input(std::move(event)); });
}

void AppLoop::run(ftxui::Component base) {
    exit_requested_ = false;
    screens_.set_base(std::move(base));
    const auto root = make_root();
    // Without work the io_context would return at once and the loop spin.
    auto work = boost::asio::make_work_guard(io_);
    const auto hold = signals_.hold_terminal();  // before FTXUI changes the terminal
    std::optional<BracketedPasteMode> paste_mode;
    // Asked now: standard input is the relay's pipe from here on.
    terminal_path_ = TerminalWatch::input_terminal();
    TerminalWatch watch(
        io_, signals_, terminal_path_, [this] { note_relayed_input(); },
        [this] {
            log::get_logger("tavik.app.ui")->warn("终端已断开");
            if (on_terminal_lost_)
                on_terminal_lost_();
            else
                exit();
        });
    // FTXUI's reader and animation threads, started here, wake every 15 to
    // 20 ms while nothing happens. They keep the timer slack they start
    // with, and a generous one lets the kernel gather those wake-ups. Keys
    // still arrive at once: input readiness is no timer.
    auto slack = std::make_unique<ScopedTimerSlack>(FTXUI_THREAD_SLACK);
    ftxui::Loop loop(&screen_, root);
    slack.reset();
    signals_.guard_crashes();
    paste_mode.emplace();
    // Ends before the loop, whose end restores the terminal through FTXUI's
    // standard input.
    const auto relaying = watch.relay_input(STDIN_FILENO);
    while (!loop.HasQuitted()) {
        frame_drawn_ = false;
        guarded_turn([&] { loop.RunOnce(); });
        if (signals_.resumed())
            watch.resume_relaying();
        if (frame_drawn_) {
            last_frame_ = std::chrono::steady_clock::now();
            // Any drawn frame answers the requests made before it, also
            // those whose wake-up FTXUI dropped (it drops what is posted
            // before the loop starts or while the program is suspended).
            redraw_.acknowledge();
            refresh_.frame_drawn();
        }
        if (loop.HasQuitted())
            break;
        if (lending_ == Lending::requested) {
            guarded_turn([&] {
                step_aside(
                    watch, [&] { paste_mode.reset(); }, [&] { paste_mode.emplace(); });
            });
            continue;
        }
        guarded_turn([&] { wait_for_work(); });
    }
}

void AppLoop::note_typing() {
    typing_until_ = std::chrono::steady_clock::now() + INPUT_LINGER;
}

void AppLoop::note_relayed_input() {
    note_typing();
    input_relayed_ = true;
}

void AppLoop::note_input(ftxui::Event event) {
    note_typing();
    if (event.is_mouse())
        note_mouse(event.mouse());
}

void AppLoop::wait_for_work() {
    if (redraw_.pending()) {
        gather_until_frame_due();
        return;
    }
    if (std::chrono::steady_clock::now() < typing_until_) {
        const bool relayed = std::exchange(input_relayed_, false);
        runtime::run_slice(io_, relayed ? INPUT_FIRST_LOOK : INPUT_POLL);
        return;
    }
    const bool woken = runtime::run_one_slice(io_, IDLE_POLL) > 0;
    // A background event rarely comes alone (an answer streams in): what
    // follows until the next frame is due goes into it. Terminal input goes
    // to FTXUI at once instead.
    if (woken && std::chrono::steady_clock::now() >= typing_until_)
        gather_until_frame_due();
}

// Frames come at most every FRAME, and background work that arrives until
// the next one is due goes into it; after a quiet spell (the first or last
// piece of an answer) the frame is drawn at once.
void AppLoop::gather_until_frame_due() {
    const auto due = last_frame_ + FRAME;
    const auto now = std::chrono::steady_clock::now();
    if (now < due) {
        runtime::run_slice(io_, due - now);
        return;
    }
    if (io_.stopped())
        io_.restart();
    io_.poll();
}

void AppLoop::exit() {
    // Also seen while the terminal is lent, when FTXUI drops what it is sent.
    exit_requested_ = true;
    screen_.Exit();
}

}  // namespace tavik::app::ui
