#pragma once

// Child processes on the event loop. Two ways to start one: a host command
// with its arguments one by one (never a shell), or a line the user submitted,
// run as `/bin/sh -c LINE`. Either way the child
//  - runs in our current directory and environment;
//  - leads a session and process group of its own, without a controlling
//    terminal, and every signal we send goes to the whole group, so `sleep
//    100 | cat` or a script's children go with it;
//  - inherits no descriptor but the three standard ones;
//  - reads standard input from /dev/null: inside the full-screen UI an
//    inherited terminal would let it steal the user's keystrokes;
//  - has its standard output read on demand, line by line (LineSplitter),
//    so a slow consumer holds the child back through the pipe (once a
//    burst of up to 1 MiB has filled it);
//  - has its standard error collected concurrently from the start, so a
//    child writing a lot there can never stall on a full pipe.
// Waiting for the exit never blocks the loop. Its output ends at end of file,
// or shortly after its exit when children it left in the background keep
// the pipe open (they run on until terminated, at the latest when the
// program ends: see process_groups).
//
// A third way (ProcessOptions::terminal) runs the child in the foreground of
// our terminal instead, for programs that need one: see process_foreground.

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/line_splitter.hpp"

namespace tavik::runtime {

namespace asio = boost::asio;

inline constexpr std::chrono::steady_clock::duration TERM_TIMEOUT = std::chrono::seconds(5);
inline constexpr std::chrono::steady_clock::duration KILL_TIMEOUT = std::chrono::seconds(2);
// Standard error keeps only its last MiB: the tail is what explains a
// failure, and a runaway child must not fill our memory.
inline constexpr std::size_t STDERR_LIMIT = 1024 * 1024;

// The child could not be started: program not found, not executable, exec
// failed, no more processes or pipes. Distinct from anything the child does.
class ProcessStartError : public std::runtime_error {
  public:
    ProcessStartError(std::string program, std::error_code code);
    const std::string& program() const { return program_; }
    std::error_code code() const { return code_; }

  private:
    std::string program_;
    std::error_code code_;
};

// How terminate() ended.
enum class Termination {
    already_exited,  // nothing to do
    terminated,      // ended after SIGTERM
    killed,          // ignored SIGTERM, ended after SIGKILL
    unkillable,      // still there after SIGKILL; given up
};
const char* to_string(Termination termination);

struct ProcessOptions {
    std::size_t stderr_limit = STDERR_LIMIT;
    std::size_t max_line_bytes = MAX_LINE_BYTES;
    // After the exit, how long reads and wait() still wait for standard
    // output and standard error to reach their end. Normally they already
    // have; a child left running in the background that keeps a pipe open
    // must not hold the command for ever.
    std::chrono::steady_clock::duration output_grace = std::chrono::milliseconds(200);
    // Directory the child starts in; empty: ours.
    std::filesystem::path working_directory;
    // Standard error goes into the standard output pipe, interleaved as the
    // child wrote it (stderr_text() then stays empty).
    bool merge_stderr = false;
    // A file to read standard input from instead of /dev/null.
    std::filesystem::path stdin_file;
    // Whether the exit sweep (process_groups) ends what the child leaves
    // running in its group. Commands the user ran are swept; the host
    // commands of a deployment are not: a tool server that a host script
    // starts in the background is meant to outlive the program.
    bool swept_at_exit = true;
    // A terminal of our session to run in the foreground of instead: the
    // child stays in our session, leads a process group of its own that
    // becomes the terminal's foreground group (its keys and signals, ctrl+c
    // and ctrl+z, go there), and has the terminal as standard input, output
    // and error. Nothing is captured: no line is read, standard error stays
    // empty. Giving the terminal back when the child is done is the
    // caller's part (see process_foreground).
    int terminal = -1;
    // The terminal's modes for the child, set once its group is in the
    // foreground and before the exec: whatever the terminal was set to
    // meanwhile, the program starts with these, and a key pressed before it
    // runs cannot signal anyone else.
    std::optional<struct termios> terminal_modes;
};

namespace detail {
struct ProcessState;
}

class ChildProcess {
  public:
    // Both throw ProcessStartError when the child cannot be started.
    static ChildProcess start(asio::any_io_executor executor, const std::vector<std::string>& argv,
                              const ProcessOptions& options = {});
    static ChildProcess start_shell(asio::any_io_executor executor, const std::string& line,
                                    const ProcessOptions& options = {});

    ChildProcess() = default;
    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Last line of defence: a child still running is killed (SIGKILL to the
    // group) at once; the loop reaps it later. Prefer terminate().
    ~ChildProcess();

    bool valid() const { return static_cast<bool>(state_); }
    // Process id of the child, which is also its process group id.
    int pid() const;
    bool exited() const;
    // Exit code, or minus the signal number when a signal ended it.
    std::optional<int> exit_status() const;

    // The next line of standard output, with a single "\n" line break (the
    // last one may have none), or nothing at the end of the output. A
    // cancellation of the caller throws operation_aborted.
    asio::awaitable<std::optional<std::string>> next_line();
    // A line already read and split, without waiting; nothing when the next
    // one needs a read first. Lets a hot loop skip a suspension per line.
    std::optional<std::string> try_next_line();
    // The complete lines of standard output that have arrived, joined, each
    // with its "\n" as next_line gives them; waits for a read when there are
    // none, nothing at the end of the output. Much cheaper than next_line for
    // output shown in bulk.
    asio::awaitable<std::optional<std::string>> next_text();
    // All of standard output, raw, until its end (instead of next_line).
    asio::awaitable<std::string> read_all_stdout();

    // Waits for the exit (and briefly for the rest of standard error);
    // returns the exit status as exit_status() does.
    asio::awaitable<int> wait();

    // Standard error collected so far (its last stderr_limit bytes), as
    // valid UTF-8.
    std::string stderr_text() const;
    bool stderr_truncated() const;

    // Sends `signal` to the child's process group; false when there is no
    // such group any more.
    bool signal_group(int signal);

    // SIGTERM to the group, up to `term_timeout` for the exit, then SIGKILL
    // and up to `kill_timeout` more. Logs the outcome itself ("子进程已正常终止",
    // the warning "子进程未在5秒内终止，强制杀死", the error "无法强制终止子进程"),
    // so every caller reports a termination the same way. Once the child has
    // gone, whatever is left in its group is killed too. Cancelling the
    // caller cuts the waiting short. To terminate because the caller has
    // just been cancelled, first co_await
    // this_coro::reset_cancellation_state(disable_cancellation()) in the
    // caller's own frame: a cancelled coroutine cannot await anything else.
    asio::awaitable<Termination> terminate(
        std::chrono::steady_clock::duration term_timeout = TERM_TIMEOUT,
        std::chrono::steady_clock::duration kill_timeout = KILL_TIMEOUT);

  private:
    explicit ChildProcess(std::shared_ptr<detail::ProcessState> state);
    std::shared_ptr<detail::ProcessState> state_;
};

struct CaptureResult {
    int status = 0;          // as ChildProcess::exit_status
    std::string out;         // raw bytes
    std::string err;         // valid UTF-8, last STDERR_LIMIT bytes
    bool timed_out = false;  // the child outlived `timeout` and was terminated
};

// Runs a host command (arguments one by one) to its end and returns its
// output. After `timeout` the child is terminated (TERM_TIMEOUT / KILL_TIMEOUT
// rules) and the result says so. A cancellation terminates it as well and
// then goes on. Throws ProcessStartError when it cannot start.
asio::awaitable<CaptureResult> run_capture(std::vector<std::string> argv,
                                           std::chrono::steady_clock::duration timeout);
// The same with options for the child (directory, merged output, input file).
asio::awaitable<CaptureResult> run_capture(std::vector<std::string> argv,
                                           std::chrono::steady_clock::duration timeout,
                                           ProcessOptions options);

}  // namespace tavik::runtime
