#pragma once

// Lines that need the real terminal: programs that draw a full screen, page
// their output, or talk to the user (editors, pagers, monitors, remote
// shells, database shells, a shell or interpreter with nothing to run), and
// any line the user prefixes with "!". Captured, such a program fails or
// shows nothing (its input is /dev/null, its output a pipe); in the
// foreground of the terminal it works as in a shell.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace tavik::tool {

struct TerminalLine {
    // The line to decide further (program lookup, blacklist) and to run:
    // without the "!" that asked for the terminal.
    std::string line;
    // Runs in the foreground of the terminal, when it is a command at all.
    bool on_terminal = false;

    bool operator==(const TerminalLine&) const = default;
};

TerminalLine terminal_line(std::string_view submitted);

// The hint for a captured command that failed because it needs a terminal,
// judged by what it wrote; nothing for any other failure.
std::optional<std::string> terminal_hint(std::string_view command, std::string_view output);

// What can lend the terminal to a command: the full-screen interface steps
// aside, the command runs in the terminal's foreground, and the interface
// comes back when it ends. Returns the exit status (minus the signal's
// number when a signal ended it); throws runtime::ProcessStartError when the
// command cannot start.
class TerminalRunner {
  public:
    virtual ~TerminalRunner() = default;
    virtual boost::asio::awaitable<int> run_on_terminal(std::string line) = 0;
};

}  // namespace tavik::tool
