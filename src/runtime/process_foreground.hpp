#pragma once

// A command in the foreground of the terminal, as a shell runs one: the
// user's keys and ctrl+c reach it, and this program waits, without blocking
// its loop, until it ends. This program cannot hold stopped jobs, so a stop
// (ctrl+z) is undone at once: the command continues in the foreground.

#include <termios.h>

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tavik::runtime {

// Runs `line` through `/bin/sh -c` in our directory and environment with
// `terminal` (a terminal of our session, open for reading and writing) as
// its standard input, output and error, its group the terminal's foreground
// group, the terminal set to `modes` (when given) before the program runs;
// when it has ended, our own group is the foreground group again.
// Returns its exit status as ChildProcess::exit_status does; throws
// ProcessStartError when it cannot start. Cancelled, it hangs the command
// up (SIGHUP, as a vanished terminal would), terminates its group and lets
// the cancellation go on.
boost::asio::awaitable<int> run_in_foreground(boost::asio::any_io_executor executor,
                                              std::string line, int terminal,
                                              std::optional<struct termios> modes);

// Makes our process group the foreground group of `terminal` again, as a
// background group may only with SIGTTOU held back.
void take_foreground(int terminal);

}  // namespace tavik::runtime
