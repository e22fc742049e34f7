#pragma once

// What signals do to this program, in one place, and the terminal's state
// for the moments when the program cannot run its loop. The table of
// dispositions (signals.cpp, DISPOSITIONS) covers:
//  - SIGTERM, SIGINT, SIGHUP (the terminal went away): blocked in this
//    thread, and so in every thread started after it, and read from a
//    signalfd on the loop. Neither their default action (death, leaving
//    running commands behind) nor a library's own handlers take them; the
//    owner decides what happens (on_termination).
//  - SIGTSTP, then SIGCONT: while a full-screen interface holds the
//    terminal, the terminal goes back to its saved state behind the relayed
//    descriptor before the process stops; it resumes in the handler.
//  - SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT: the terminal gets its saved
//    state back, the commands' process groups are killed, and the program
//    dies of the same signal, so the exit status and a core dump stay true.
//  - a child after fork: everything back to its default and unblocked
//    (reset_in_child).
//
// Construct it before any other thread starts, one at a time.

#include <termios.h>

#include <array>
#include <atomic>
#include <csignal>
#include <functional>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "runtime/process_groups.hpp"

namespace tavik::runtime {

// Bracketed paste and mouse reports off, attributes reset, cursor shown,
// cursor keys and keypad back to normal, back to the main screen: what a
// full-screen program (this one, or one it ran on the terminal) may have
// left on.
inline constexpr char TERMINAL_RESET[] =
    "\x1b[?2004l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1015l\x1b[0m\x1b[?25h"
    "\x1b[?1l\x1b>\x1b[?1049l\r\n";

class Signals {
  public:
    explicit Signals(boost::asio::any_io_executor executor);
    // Drops what is still pending and restores the signal mask and the
    // handlers found at the start.
    ~Signals();
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    // `handler(signal)` runs on the loop for every SIGTERM, SIGINT and
    // SIGHUP that arrives.
    void on_termination(std::function<void(int)> handler);

    // A full-screen interface's hold on the terminal (standard input): its
    // state is saved when taken, before the interface changes it, and put
    // back on a suspension or a crash while held.
    class TerminalHold {
      public:
        ~TerminalHold();
        TerminalHold(const TerminalHold&) = delete;
        TerminalHold& operator=(const TerminalHold&) = delete;

      private:
        friend class Signals;
        explicit TerminalHold(Signals& signals) : signals_(signals) {}
        Signals& signals_;
    };
    [[nodiscard]] TerminalHold hold_terminal();
    // The terminal's state from before the interface took it, while held.
    std::optional<struct termios> saved_terminal() const;

    // Our crash handlers over those a library installed meanwhile (FTXUI
    // takes the crash signals while its loop runs, and only notes them for
    // a next turn that a crash never reaches). Call once the interface has
    // set the terminal up.
    void guard_crashes();
    // True once after a suspension, when the interface has taken the
    // terminal anew: the crash handlers are ours again, and a relay must
    // put its pipe back (see relay_started). Call after every turn.
    bool resumed();

    // While `reader` is a pipe that stands in for `terminal` (the relay of
    // app/ui/terminal_watch), a suspension puts `terminal` back behind it,
    // for the shell and for the interface that restores it on the way.
    void relay_started(int terminal, int reader);
    void relay_ended();

    // The child's part of the table, between fork and exec:
    // async-signal-safe. Ignored signals survive exec: undoes what this
    // program or its parent may have set (SIGPIPE ignored would keep
    // `yes | head -1` running for ever) and unblocks everything, as a shell
    // started from a terminal would.
    static void reset_in_child();
    // The signals reset_in_child sets back to their default, for a child
    // started without running our code between fork and exec.
    static sigset_t reset_in_child_signals();

  private:
    static void on_crash(int signal);
    static void on_stop(int signal);
    void install_crash_handlers(bool remember_previous);
    void release_terminal();
    void wait();

    ProcessGroups& groups_;
    sigset_t watched_{};
    sigset_t previous_mask_{};
    boost::asio::posix::stream_descriptor descriptor_;
    std::function<void(int)> handler_;
    Signals* previous_active_ = nullptr;

    // Read by the handlers, so only plain data and atomics.
    int terminal_ = -1;  // standard input's terminal, duplicated while held
    struct termios saved_terminal_ {};
    std::atomic<bool> terminal_saved_{false};
    std::atomic<bool> terminal_held_{false};
    std::atomic<int> relayed_terminal_{-1};
    std::atomic<int> relay_reader_{-1};
    volatile sig_atomic_t stopped_ = 0;
    // The handlers found at the start, by signal number.
    std::array<struct sigaction, NSIG> previous_{};
};

}  // namespace tavik::runtime
