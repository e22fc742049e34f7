#include "app/ui/terminal_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <iostream>

#include "app/ui/paste.hpp"

namespace tavik::app::ui {
namespace {

constexpr std::array<int, 5> CRASH_SIGNALS{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Written from a signal handler, so only plain data.
struct termios g_saved_termios;
bool g_have_termios = false;
// The terminal itself: standard input may stand for a pipe meanwhile (the
// interface relays the terminal's input).
int g_terminal = -1;
std::array<struct sigaction, CRASH_SIGNALS.size()> g_previous_actions;

// Bracketed paste and mouse reports off, attributes reset, cursor shown,
// back to the main screen.
constexpr char RESET_SEQUENCE[] =
    "\x1b[?2004l\x1b[?1000l\x1b[?1003l\x1b[?1006l\x1b[?1015l\x1b[0m\x1b[?25h\x1b[?1049l\r\n";

void restore_and_die(int signal) {
    if (g_have_termios)
        ::tcsetattr(g_terminal, TCSANOW, &g_saved_termios);
    [[maybe_unused]] auto written =
        ::write(STDOUT_FILENO, RESET_SEQUENCE, sizeof RESET_SEQUENCE - 1);
    // Die of the same signal, so the exit status and a core dump stay true.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

TerminalGuard::TerminalGuard() {
    g_terminal = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    g_have_termios = g_terminal >= 0 && ::tcgetattr(g_terminal, &g_saved_termios) == 0;
}

void TerminalGuard::engage() {
    std::cout << BRACKETED_PASTE_ON << std::flush;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = restore_and_die;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < CRASH_SIGNALS.size(); ++i)
        ::sigaction(CRASH_SIGNALS[i], &action, &g_previous_actions[i]);
    engaged_ = true;
}

TerminalGuard::~TerminalGuard() {
    g_have_termios = false;
    if (g_terminal >= 0)
        ::close(g_terminal);
    g_terminal = -1;
    if (!engaged_)
        return;
    for (size_t i = 0; i < CRASH_SIGNALS.size(); ++i)
        ::sigaction(CRASH_SIGNALS[i], &g_previous_actions[i], nullptr);
    std::cout << BRACKETED_PASTE_OFF << std::flush;
}

}  // namespace tavik::app::ui
