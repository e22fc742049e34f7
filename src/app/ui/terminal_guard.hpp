#pragma once

// What the full-screen interface needs from the terminal beyond what FTXUI
// sets up. FTXUI's raw mode already turns ISIG and IXON off, so ctrl+c,
// ctrl+s and ctrl+q arrive as keys, and it restores the terminal on a normal
// exit and on SIGTERM. Added here: bracketed paste, and putting the terminal
// back in order when the program dies of a crash signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT). FTXUI's handlers for those only note the signal
// for the next turn of the loop, which a crash never reaches: the faulting
// instruction runs again and again.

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
