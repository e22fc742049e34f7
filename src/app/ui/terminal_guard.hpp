#pragma once

// What the full-screen interface needs from the terminal beyond what FTXUI
// sets up: ctrl+c, ctrl+s and ctrl+q arrive as keys (no INTR signal, no
// XON/XOFF flow control), pasted text comes bracketed, and the terminal is
// put back in order when the program dies of a crash signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT), which FTXUI's own handlers cannot do
// because they only act on the next turn of the loop.

#include <termios.h>

namespace tavik::app::ui {

class TerminalGuard {
  public:
    // Remembers the terminal's settings; call before FTXUI takes it over.
    TerminalGuard();
    ~TerminalGuard();
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;

    // Call once FTXUI has set the terminal up.
    void engage();

  private:
    bool engaged_ = false;
};

}  // namespace tavik::app::ui
