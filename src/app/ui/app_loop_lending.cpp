// Lending the terminal to a command that needs it (an editor, a pager, a
// remote shell): the interface steps aside as a shell's job would, and comes
// back as it was.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "app/ui/app_loop.hpp"
#include "app/ui/terminal_watch.hpp"
#include "app/ui/timer_slack.hpp"
#include "log/manager.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/process.hpp"
#include "runtime/process_foreground.hpp"

namespace tavik::app::ui {
namespace {

log::Logger lending_logger() {
    return log::get_logger("tavik.app.ui");
}

}  // namespace

boost::asio::awaitable<int> AppLoop::lend_terminal(TerminalUse use) {
    return lend(*this, std::move(use));
}

// A static member taking the loop by reference: see docs/coroutines.md on
// member coroutines of large objects.
boost::asio::awaitable<int> AppLoop::lend(AppLoop& self, TerminalUse use) {
    if (self.lending_ != Lending::none)
        throw runtime::ProcessStartError("/bin/sh",
                                         std::make_error_code(std::errc::device_or_resource_busy));
    // However `use` ends, the loop learns of it and takes the terminal back.
    struct Settle {
        AppLoop& self;
        ~Settle() {
            if (self.lent_terminal_ >= 0)
                ::close(self.lent_terminal_);
            self.lent_terminal_ = -1;
            self.lending_ = Lending::none;
            self.lending_changed_.notify_all();
        }
    } settle{self};
    self.lending_ = Lending::requested;
    // The loop's current slice ends now: the lending starts between two
    // turns, and the sooner the better.
    self.io_.stop();
    co_await self.lending_changed_.wait_until([&] { return self.lending_ != Lending::requested; },
                                              std::chrono::steady_clock::time_point::max());
    if (self.lending_ != Lending::lent) {
        throw runtime::ProcessStartError(
            "/bin/sh", std::make_error_code(std::errc::inappropriate_io_control_operation));
    }
    const int status = co_await use(self.lent_terminal_);
    co_return status;
}

void AppLoop::step_aside(TerminalWatch& watch, std::function<void()> pause_modes,
                         std::function<void()> resume_modes) {
    // Its own opening, for reading and writing, and blocking whatever the
    // watch's is.
    const int terminal = terminal_path_.empty() || exit_requested_
                             ? -1
                             : ::open(terminal_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The command's copy ends with it (AppLoop::lend), which may be before
    // the terminal is set back here.
    const int lent = terminal < 0 ? -1 : ::fcntl(terminal, F_DUPFD_CLOEXEC, 3);
    if (lent < 0) {
        lending_logger()->warn("无法把终端交给命令");
        if (terminal >= 0)
            ::close(terminal);
        lending_ = Lending::refused;
        lending_changed_.notify_all();
        return;
    }
    lent_terminal_ = lent;
    pause_modes();
    watch.stop_reading();
    // Keys typed from here on wait in the terminal for the command, and are
    // taken as the command will take them (a line typed ahead is a line),
    // except that they signal nobody: until the command's group has the
    // terminal, ctrl+c would reach this program. The command sets the
    // terminal up in full itself (ProgramRuntime::run_on_terminal).
    // FTXUI's own restore goes through its standard input, still the relay's
    // pipe, and misses.
    if (auto typed_ahead = signals_.saved_terminal()) {
        typed_ahead->c_lflag &= ~tcflag_t(ISIG);
        ::tcsetattr(terminal, TCSANOW, &*typed_ahead);
    }
    std::unique_ptr<ScopedTimerSlack> slack;
    screen_.WithRestoredIO([&] {
        lending_ = Lending::lent;
        lending_changed_.notify_all();
        while (lending_ == Lending::lent && !exit_requested_) {
            try {
                runtime::run_one_slice(io_, IDLE_POLL);
            } catch (...) {
                log::log_exception(lending_logger(), "界面事件处理出错");
            }
        }
        // Taken back before anything is set on it: a background group that
        // sets the terminal is stopped for it. A command still running
        // (the program is ending) is in the background from here on.
        runtime::take_foreground(terminal);
        // The state from before the interface, which FTXUI takes for the
        // one to restore when it sets the terminal up anew, through the
        // terminal itself this time.
        if (const auto saved = signals_.saved_terminal())
            ::tcsetattr(terminal, TCSANOW, &*saved);
        [[maybe_unused]] auto written =
            ::write(terminal, runtime::TERMINAL_RESET, sizeof runtime::TERMINAL_RESET - 1);
        watch.pause_relaying();
        // FTXUI's threads start anew when it sets the terminal up: with
        // the same slack as the first time (AppLoop::run).
        slack = std::make_unique<ScopedTimerSlack>(FTXUI_THREAD_SLACK);
    })();
    slack.reset();
    ::close(terminal);
    signals_.guard_crashes();
    resume_modes();
    watch.restart_relaying();
    // Whatever was asked for meanwhile FTXUI dropped; the whole screen is
    // drawn anew now.
    redraw_.acknowledge();
    request_redraw();
    if (exit_requested_)
        screen_.Exit();
}

}  // namespace tavik::app::ui
