#pragma once

// The full-screen application loop: FTXUI and the program's Asio io_context
// share the one thread. Each turn lets FTXUI handle what arrived (keys,
// mouse, resize, posted redraws) and draw a frame if anything changed, then
// waits in the io_context: while a redraw is due, until the next frame may
// be drawn, so that a stream of background events makes one frame per 16 ms;
// briefly right after a key, so that the keys that follow show at once; and
// otherwise until a background event or terminal input arrives, so that an
// idle program takes next to no CPU and draws nothing.
//
// FTXUI reads the terminal on a thread of its own and queues what it reads
// where the io_context cannot see it. The loop therefore reads the terminal
// itself and relays the bytes to FTXUI (TerminalWatch): relayed input wakes
// an idle loop, which then looks at FTXUI's queue quickly for a while, until
// FTXUI's reader has parsed what came. The same watch notices a terminal
// that hung up: FTXUI's reader would spin on it for ever.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <ftxui/component/component_base.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/component/screen_interactive.hpp>

#include "app/ui/redraw.hpp"
#include "app/ui/screen_stack.hpp"
#include "app/ui/timers.hpp"
#include "app/ui/toasts.hpp"
#include "runtime/signals.hpp"
#include "runtime/waiters.hpp"

namespace tavik::app::ui {

class TerminalWatch;

class AppLoop {
  public:
    // How long background work is gathered into one frame while a redraw
    // is due: frames come at most this often.
    static constexpr std::chrono::milliseconds FRAME{16};
    // Right after a key, FTXUI's queue is looked at this often for a while,
    // so that typing shows at once; a lone Escape arrives only after the
    // reader's time-out.
    static constexpr std::chrono::milliseconds INPUT_POLL{2};
    static constexpr std::chrono::milliseconds INPUT_LINGER{250};
    // The first look after relayed input comes as soon as the io_context
    // can wait (it waits in whole milliseconds): FTXUI's reader has parsed a
    // key a fraction of a millisecond after it was passed on.
    static constexpr std::chrono::milliseconds INPUT_FIRST_LOOK{1};
    // How late the kernel may wake FTXUI's own threads. A lone Escape takes
    // three of the reader's time-outs, so this bounds its delay too; and
    // lending the terminal to a program waits for the animation thread's
    // sleep to end. 5 ms keeps that hand-over within about 20 ms and costs
    // no idle CPU that can be measured against 50 ms (0.2-0.3 % either way).
    static constexpr std::chrono::milliseconds FTXUI_THREAD_SLACK{5};
    // How often an idle loop looks at FTXUI's queue without being woken:
    // the longest delay of a resize (FTXUI notes the signal where the loop
    // cannot see it), and of any key where the terminal cannot be relayed.
    static constexpr std::chrono::milliseconds IDLE_POLL{50};

    // `signals` keeps the terminal's state for a suspension or a crash.
    AppLoop(boost::asio::io_context& io, runtime::Signals& signals);
    AppLoop(const AppLoop&) = delete;
    AppLoop& operator=(const AppLoop&) = delete;

    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    ScreenStack& screens() { return screens_; }
    // Bindings that apply on every screen.
    KeyMap& keys() { return screens_.global_keys(); }
    Toasts& toasts() { return toasts_; }

    // Call after changing what is shown from outside an event handler.
    void request_redraw() { redraw_.request(); }
    // Runs `call` once the next frame has been drawn.
    void after_refresh(std::function<void()> call);

    // The text selected with the mouse, empty when there is none. A click
    // that did not drag selects nothing (FTXUI counts its one cell).
    std::string selection();
    void copy_to_clipboard(std::string_view text);
    // Copies the mouse selection; false when nothing is selected.
    bool copy_selection();

    // Shows `base` with the screen stack, key bindings and toasts until
    // exit() is called. Exceptions from event handlers and loop handlers
    // are logged; the loop goes on.
    void run(ftxui::Component base);
    void exit();
    // Runs `handler` (on the loop) when the terminal goes away while run()
    // shows it; by default the loop just ends.
    void on_terminal_lost(std::function<void()> handler);

    // Lends the terminal to `use`, which gets a descriptor of it (open for
    // reading and writing, valid until `use` ends) and runs on the loop like
    // any task: timers and tasks go on, only the screen and the keys are
    // away. The interface first steps aside (FTXUI restores the terminal and
    // leaves the alternate screen, the watch stops reading), and afterwards
    // takes the terminal back in the state it had before `use`, whatever
    // modes `use` left on, and draws itself anew. Returns or throws what
    // `use` does; throws runtime::ProcessStartError when there is no
    // terminal to lend (or the loop is ending). One lending at a time.
    using TerminalUse = std::function<boost::asio::awaitable<int>(int terminal)>;
    boost::asio::awaitable<int> lend_terminal(TerminalUse use);

  private:
    enum class Lending { none, requested, lent, refused };
    static boost::asio::awaitable<int> lend(AppLoop& self, TerminalUse use);
    // The loop's part of a lending, between two turns.
    void step_aside(TerminalWatch& watch, std::function<void()> pause_modes,
                    std::function<void()> resume_modes);
    ftxui::Component make_root();
    // Runs the io_context until there is something for FTXUI to do.
    void wait_for_work();
    void gather_until_frame_due();
    void note_typing();
    void note_relayed_input();
    void note_input(ftxui::Event event);
    void note_mouse(const ftxui::Mouse& mouse);

    boost::asio::io_context& io_;
    runtime::Signals& signals_;
    ftxui::ScreenInteractive screen_;
    RedrawRequest redraw_;
    ScreenStack screens_;
    Toasts toasts_;
    RefreshQueue refresh_;
    bool frame_drawn_ = false;
    // Whether the left button moved since it was pressed at press_x_/_y_.
    bool selection_dragged_ = false;
    int press_x_ = 0;
    int press_y_ = 0;
    bool input_relayed_ = false;  // since FTXUI's queue was last looked at
    std::chrono::steady_clock::time_point typing_until_{};
    std::chrono::steady_clock::time_point last_frame_{};
    std::function<void()> on_terminal_lost_;
    std::string terminal_path_;  // standard input's terminal, while run() shows it
    Lending lending_ = Lending::none;
    int lent_terminal_ = -1;
    runtime::Waiters lending_changed_;
    bool exit_requested_ = false;
};

}  // namespace tavik::app::ui
