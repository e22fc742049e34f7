// Boost.Process v2 must use std::filesystem here: its default,
// Boost.Filesystem, is a compiled library we do not otherwise need. Only this
// file includes it.
#define BOOST_PROCESS_USE_STD_FS 1

#include "runtime/process.hpp"
#include "runtime/waiters.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

// Boost 1.81's Process v2 headers miss these includes in the std::filesystem
// configuration; they must come first.
#include <type_traits>

#include <boost/optional.hpp>
#include <boost/type_traits/remove_pointer.hpp>

#include <boost/process/v2/environment.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>

#include "log/manager.hpp"
#include "runtime/process_groups.hpp"
#include "runtime/process_spawn.hpp"
#include "runtime/signals.hpp"
#include "sys/utf8.hpp"

namespace tavik::runtime {

namespace bp2 = boost::process::v2;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t STDERR_READ = 64 * 1024;
// Standard output is read in smaller steps: a read holds the pipe's lock for
// its whole copy, and a command writing meanwhile waits on it.
constexpr std::size_t OUTPUT_READ = 16 * 1024;

log::Logger process_logger() {
    return log::get_logger("runtime.process");
}

int decode_status(int native) {
    if (WIFEXITED(native))
        return WEXITSTATUS(native);
    if (WIFSIGNALED(native))
        return -WTERMSIG(native);
    return -1;
}

// Marks every descriptor above standard error close-on-exec, so that nothing
// this program has open (log file, sockets, pipes of other commands) leaks
// into a command. Marking rather than closing keeps the launcher's own
// error pipe working until the exec. Async-signal-safe.
void keep_descriptors_from_exec() {
#ifdef SYS_close_range
    constexpr unsigned CLOSE_RANGE_CLOEXEC_FLAG = 1U << 2;  // CLOSE_RANGE_CLOEXEC
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC_FLAG) == 0)
        return;
#endif
    // Older kernels: one by one, up to the descriptor limit.
    long limit = ::sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536)
        limit = 65536;
    for (int fd = 3; fd < limit; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// A child on our terminal runs this between fork and exec (Boost.Process's
// initializer hooks; only async-signal-safe calls here). Captured children
// start without a fork: see process_spawn.
struct TerminalSetup {
    const struct termios* terminal_modes = nullptr;

    template <class Launcher, class Path, class Argv>
    error_code on_exec_setup(Launcher&, const Path&, Argv&) {
        return take_terminal();
    }

    // A group of its own, for the same one signal to everything, made the
    // terminal's foreground group before the exec, so the program never
    // runs a moment in the background (its first read of the terminal
    // would stop it). The parent does the same after the fork: whichever
    // comes first, the exec finds it done.
    error_code take_terminal() {
        if (::setpgid(0, 0) == -1)
            return error_code(errno, boost::system::system_category());
        // Until the call has succeeded this is a background group, which
        // the call itself would stop; the mask is reset just below.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
        if (::tcsetpgrp(STDIN_FILENO, ::getpid()) == -1)
            return error_code(errno, boost::system::system_category());
        if (terminal_modes && ::tcsetattr(STDIN_FILENO, TCSANOW, terminal_modes) == -1)
            return error_code(errno, boost::system::system_category());
        keep_descriptors_from_exec();
        Signals::reset_in_child();
        return {};
    }

    // In the parent when the start failed. After a failed exec the child has
    // already left (see on_exec_error below) but Boost 1.81 forgets it; reap
    // it so every failed start does not leave a zombie behind.
    template <class Launcher, class... Rest>
    void on_error(Launcher& launcher, Rest&&...) {
        if (launcher.pid > 0) {
            ::waitpid(launcher.pid, nullptr, 0);
            launcher.pid = -1;  // reaped: nothing left to clean up
        }
    }

    // Boost 1.81's launcher calls ::exit() in the child when exec fails,
    // which would run this program's atexit handlers (log flushing...) in a
    // copy of it; leave at once instead. (The variadic forms also satisfy
    // that version's mismatched detection of these two hooks.)
    template <class... Args>
    void on_exec_error(Args&&...) {
        ::_exit(127);
    }
};

}  // namespace

namespace detail {

struct ProcessState {
    using Handle = bp2::basic_process_handle<asio::any_io_executor>;

    ProcessState(asio::any_io_executor ex, const ProcessOptions& options)
        : executor(ex),
          out(ex),
          err(ex),
          output_deadline(ex),
          splitter(options.max_line_bytes),
          options(options) {}

    ~ProcessState() {
        // Only reached without a recorded exit when the loop itself goes away
        // while the child runs; it must not outlive us.
        if (pid > 0 && !status) {
            ::killpg(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    asio::any_io_executor executor;
    int pid = -1;
    std::optional<Handle> handle;
    asio::readable_pipe out;
    asio::readable_pipe err;
    // Set off by the exit: ends standard output output_grace later.
    asio::steady_timer output_deadline;
    bool output_cut = false;

    LineSplitter splitter;
    std::deque<std::string> lines;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(OUTPUT_READ);
    bool out_eof = false;

    std::string err_bytes;
    bool err_truncated = false;
    bool err_eof = false;

    std::optional<int> status;
    Clock::time_point exit_time{};
    ProcessOptions options;

    // Coroutines waiting for the exit or the end of stderr.
    Waiters waiters;

    void wake_all() { waiters.notify_all(); }

    void keep_stderr(const char* data, std::size_t size) {
        err_bytes.append(data, size);
        // Trim only once there is twice the limit, so trimming stays cheap.
        if (err_bytes.size() > 2 * options.stderr_limit) {
            err_bytes.erase(0, err_bytes.size() - options.stderr_limit);
            err_truncated = true;
        }
    }
};

}  // namespace detail

namespace {

using State = detail::ProcessState;

// Sleeps until `done()` holds (true) or `deadline` passes (false).
template <class Done>
asio::awaitable<bool> wait_for_state(std::shared_ptr<State> state, Done done,
                                     Clock::time_point deadline) {
    co_return co_await state->waiters.wait_until(std::move(done), deadline);
}

Clock::time_point deadline_after(Clock::duration timeout) {
    auto now = Clock::now();
    if (timeout >= Clock::time_point::max() - now)
        return Clock::time_point::max();
    return now + timeout;
}

// Reaps the child as soon as it exits (pidfd readiness, no SIGCHLD handler).
asio::awaitable<void> reap(std::shared_ptr<State> state) {
    auto [ec, native] = co_await state->handle->async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted)
        co_return;  // the loop is shutting down
    state->status = ec ? -1 : decode_status(native);
    state->exit_time = Clock::now();
    state->wake_all();
    if (state->out_eof)
        co_return;
    // Children it left running in the background may hold standard output
    // open for ever; the command is finished all the same once
    // output_grace has passed.
    state->output_deadline.expires_at(state->exit_time + state->options.output_grace);
    auto [waited] = co_await state->output_deadline.async_wait(asio::as_tuple(asio::use_awaitable));
    if (waited || state->out_eof)
        co_return;  // the output ended first, or the loop is going away
    state->output_cut = true;
    error_code ignored;
    state->out.cancel(ignored);
}

asio::awaitable<void> collect_stderr(std::shared_ptr<State> state) {
    auto buffer = std::make_unique<char[]>(STDERR_READ);
    for (;;) {
        auto [ec, n] = co_await state->err.async_read_some(asio::buffer(buffer.get(), STDERR_READ),
                                                           asio::as_tuple(asio::use_awaitable));
        if (n > 0)
            state->keep_stderr(buffer.get(), n);
        if (ec)
            break;  // end of file, or the pipe was closed under us
    }
    state->err_eof = true;
    state->wake_all();
}

void end_output(State& s) {
    s.out_eof = true;
    s.output_deadline.cancel();
}

// A command writing at full speed refills its pipe within microseconds of
// our emptying it. Sleeping on the loop meanwhile would cost the command a
// wake-up of this thread on every write it makes (a few microseconds each,
// about as long as producing the 4 KiB it writes), so its output is looked
// for a little longer first. A command that has paused costs at most this
// much of the loop's time per pause.
constexpr auto REFILL_SPIN = std::chrono::microseconds(20);
// poll() sees the output without taking the pipe's lock, which a read would
// contend for with the writer, but it marks the pipe as polled each time, a
// write to memory the writer works on: looking without a pause slows the
// writer down.
constexpr auto REFILL_LOOK_EVERY = std::chrono::microseconds(2);

// On a single processor the command cannot write while we look.
bool refill_spin_pays() {
    static const bool pays = [] {
        cpu_set_t ours;
        CPU_ZERO(&ours);
        return ::sched_getaffinity(0, sizeof ours, &ours) == 0 && CPU_COUNT(&ours) > 1;
    }();
    return pays;
}

void relax_until(Clock::time_point until) {
    while (Clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

// Whether `fd` becomes readable (or hung up) within REFILL_SPIN, without
// sleeping.
bool refilled_soon(int fd) {
    pollfd probe{fd, POLLIN, 0};
    const auto until = Clock::now() + REFILL_SPIN;
    for (;;) {
        int ready = ::poll(&probe, 1, 0);
        if (ready > 0)
            return true;
        if (ready == -1 && errno != EINTR)
            return false;
        const auto next = Clock::now() + REFILL_LOOK_EVERY;
        if (next >= until)
            return false;
        relax_until(next);
    }
}

// Reads what standard output has into the state's buffer and returns how
// much; sets out_eof at the end of the output, or once the reaper has cut it
// short (output_grace after the exit).
asio::awaitable<std::size_t> read_output(std::shared_ptr<State> state) {
    auto& s = *state;
    const int fd = s.out.native_handle();
    auto buffer = asio::buffer(s.buffer.get(), OUTPUT_READ);
    // What is already in the pipe is taken at once (the descriptor is
    // non-blocking); only a pipe that stays empty costs a wait.
    for (bool looked_again = false;; looked_again = true) {
        ssize_t ready = -1;
        do {
            ready = ::read(fd, buffer.data(), buffer.size());
        } while (ready == -1 && errno == EINTR);
        if (ready > 0)
            co_return static_cast<std::size_t>(ready);
        if (ready == -1 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw boost::system::system_error(errno, boost::system::system_category());
        if (ready == 0 || s.output_cut) {
            end_output(s);
            co_return 0;
        }
        if (looked_again || !refill_spin_pays() || !refilled_soon(fd))
            break;
    }
    auto [ec, n] = co_await s.out.async_read_some(buffer, asio::as_tuple(asio::use_awaitable));
    if (!ec)
        co_return n;
    if (ec == asio::error::eof || (ec == asio::error::operation_aborted && s.output_cut)) {
        end_output(s);
        co_return 0;
    }
    throw boost::system::system_error(ec);
}

// Forked through Boost.Process: the terminal must be the child's, in the
// foreground and in the modes asked for, before the exec, and no spawn
// attribute sets the modes.
void launch_on_terminal(State& state, const std::string& program, const std::filesystem::path& exe,
                        const std::vector<std::string>& args, const ProcessOptions& options) {
    TerminalSetup setup;
    if (options.terminal_modes)
        setup.terminal_modes = &*options.terminal_modes;
    bp2::posix::default_launcher launcher;
    try {
        auto child = launcher(
            state.executor, exe, args,
            bp2::process_stdio{options.terminal, options.terminal, options.terminal}, setup);
        state.pid = child.id();
        // From here on we wait through our own handle (a pidfd), not through
        // basic_process, whose destructor would block on a running child.
        state.handle.emplace(child.detach());
    } catch (const boost::system::system_error& e) {
        // The pidfd Boost opens for the child needs Linux 5.3; on an older
        // kernel the start fails with the child already running. It must
        // not run on unwatched.
        if (launcher.pid > 0 && state.pid < 0) {
            ::killpg(launcher.pid, SIGKILL);
            ::kill(launcher.pid, SIGKILL);
            ::waitpid(launcher.pid, nullptr, 0);
        }
        throw ProcessStartError(program, std::error_code(e.code().value(), std::system_category()));
    }
    // The child's side of the race (TerminalSetup::take_terminal): an
    // error here only means the child has already done it, or exec'd.
    ::setpgid(state.pid, state.pid);
    ::tcsetpgrp(options.terminal, state.pid);
    state.out_eof = true;
    state.err_eof = true;
}

void launch_captured(State& state, const std::string& program, const std::filesystem::path& exe,
                     const std::vector<std::string>& args, const ProcessOptions& options) {
    detail::SpawnedChild child = detail::spawn_captured(program, exe, args, options);
    state.pid = child.pid;
    try {
        state.handle.emplace(state.executor, child.pid, child.pidfd.get());
        child.pidfd.release();
        state.out.assign(child.out.get());
        child.out.release();
        if (child.err.get() >= 0) {
            state.err.assign(child.err.get());
            child.err.release();
        } else {
            state.err_eof = true;  // merged into standard output
        }
    } catch (const boost::system::system_error& e) {
        // The loop cannot watch it (out of descriptors for its registry):
        // the child must not run on unwatched.
        ::killpg(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
        state.pid = -1;
        throw ProcessStartError(program, std::error_code(e.code().value(), std::system_category()));
    }
    // Reads try the pipe first and wait only when it is empty.
    const int out_fd = state.out.native_handle();
    ::fcntl(out_fd, F_SETFL, ::fcntl(out_fd, F_GETFL) | O_NONBLOCK);
}

std::shared_ptr<State> launch(asio::any_io_executor executor, const std::string& program,
                              const std::filesystem::path& exe,
                              const std::vector<std::string>& args, const ProcessOptions& options) {
    auto state = std::make_shared<State>(executor, options);
    if (options.terminal >= 0)
        launch_on_terminal(*state, program, exe, args, options);
    else
        launch_captured(*state, program, exe, args, options);
    if (options.swept_at_exit)
        ProcessGroups::of(executor).add(state->pid);
    asio::co_spawn(executor, reap(state), asio::detached);
    if (!state->err_eof)
        asio::co_spawn(executor, collect_stderr(state), asio::detached);
    return state;
}

}  // namespace

ProcessStartError::ProcessStartError(std::string program, std::error_code code)
    : std::runtime_error("cannot start " + program + ": " + code.message()),
      program_(std::move(program)),
      code_(code) {}

const char* to_string(Termination termination) {
    switch (termination) {
        case Termination::already_exited:
            return "already_exited";
        case Termination::terminated:
            return "terminated";
        case Termination::killed:
            return "killed";
        case Termination::unkillable:
            return "unkillable";
    }
    return "?";
}

ChildProcess::ChildProcess(std::shared_ptr<detail::ProcessState> state)
    : state_(std::move(state)) {}

ChildProcess ChildProcess::start(asio::any_io_executor executor,
                                 const std::vector<std::string>& argv,
                                 const ProcessOptions& options) {
    if (argv.empty() || argv.front().empty()) {
        throw ProcessStartError("", std::make_error_code(std::errc::invalid_argument));
    }
    const std::string& program = argv.front();
    std::filesystem::path exe = program;
    if (program.find('/') == std::string::npos) {
        exe = bp2::environment::find_executable(program);
        if (exe.empty()) {
            throw ProcessStartError(program,
                                    std::make_error_code(std::errc::no_such_file_or_directory));
        }
    }
    std::vector<std::string> args(argv.begin() + 1, argv.end());
    return ChildProcess(launch(std::move(executor), program, exe, args, options));
}

ChildProcess ChildProcess::start_shell(asio::any_io_executor executor, const std::string& line,
                                       const ProcessOptions& options) {
    return ChildProcess(launch(std::move(executor), "/bin/sh", "/bin/sh", {"-c", line}, options));
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (!state_)
        return;
    if (!state_->status)
        signal_group(SIGKILL);
    // Stop reading: whatever else still holds the pipes must not keep the
    // state alive. The reaper carries on until the exit.
    error_code ignored;
    state_->out.close(ignored);
    state_->err.close(ignored);
    state_->output_deadline.cancel();
}

int ChildProcess::pid() const {
    return state_ ? state_->pid : -1;
}
bool ChildProcess::exited() const {
    return state_ && state_->status.has_value();
}
std::optional<int> ChildProcess::exit_status() const {
    return state_ ? state_->status : std::nullopt;
}

asio::awaitable<std::optional<std::string>> ChildProcess::next_line() {
    auto& s = *state_;
    auto push = [&s](std::string&& line) { s.lines.push_back(std::move(line)); };
    while (s.lines.empty()) {
        if (s.out_eof)
            co_return std::nullopt;
        std::size_t n = co_await read_output(state_);
        if (n > 0)
            s.splitter.feed(std::string_view(s.buffer.get(), n), push);
        if (s.out_eof)
            s.splitter.finish(push);
    }
    std::string line = std::move(s.lines.front());
    s.lines.pop_front();
    co_return line;
}

asio::awaitable<std::optional<std::string>> ChildProcess::next_text() {
    auto& s = *state_;
    std::string text;
    for (; !s.lines.empty(); s.lines.pop_front())
        text += s.lines.front();
    auto append = [&text](std::string&& line) { text += line; };
    while (text.empty()) {
        if (s.out_eof)
            co_return std::nullopt;
        std::size_t n = co_await read_output(state_);
        if (n > 0)
            s.splitter.feed_text(std::string_view(s.buffer.get(), n), text);
        if (s.out_eof)
            s.splitter.finish(append);
    }
    co_return text;
}

std::optional<std::string> ChildProcess::try_next_line() {
    auto& lines = state_->lines;
    if (lines.empty())
        return std::nullopt;
    std::string line = std::move(lines.front());
    lines.pop_front();
    return line;
}

asio::awaitable<std::string> ChildProcess::read_all_stdout() {
    auto& s = *state_;
    std::string out;
    while (!s.out_eof) {
        std::size_t n = co_await read_output(state_);
        out.append(s.buffer.get(), n);
    }
    co_return out;
}

asio::awaitable<int> ChildProcess::wait() {
    auto state = state_;
    co_await wait_for_state(
        state, [&] { return state->status.has_value(); }, Clock::time_point::max());
    co_await wait_for_state(
        state, [&] { return state->err_eof; }, state->exit_time + state->options.output_grace);
    co_return *state->status;
}

std::string ChildProcess::stderr_text() const {
    if (!state_)
        return {};
    std::string_view bytes = state_->err_bytes;
    if (bytes.size() > state_->options.stderr_limit) {
        bytes.remove_prefix(bytes.size() - state_->options.stderr_limit);
        // Do not start in the middle of a character.
        while (!bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0xC0) == 0x80) {
            bytes.remove_prefix(1);
        }
    }
    return sys::to_valid_utf8(bytes);
}

bool ChildProcess::stderr_truncated() const {
    return state_ &&
           (state_->err_truncated || state_->err_bytes.size() > state_->options.stderr_limit);
}

bool ChildProcess::signal_group(int signal) {
    if (!state_ || state_->pid <= 0)
        return false;
    return ::killpg(state_->pid, signal) == 0;
}

asio::awaitable<Termination> ChildProcess::terminate(Clock::duration term_timeout,
                                                     Clock::duration kill_timeout) {
    auto state = state_;
    if (!state || state->status)
        co_return Termination::already_exited;
    auto gone = [&] { return state->status.has_value(); };
    signal_group(SIGTERM);
    if (co_await wait_for_state(state, gone, deadline_after(term_timeout))) {
        process_logger()->info("子进程已正常终止");
        // The leader went; anything of its group that ignored SIGTERM goes too.
        signal_group(SIGKILL);
        co_return Termination::terminated;
    }
    process_logger()->warn("子进程未在5秒内终止，强制杀死");
    signal_group(SIGKILL);
    if (co_await wait_for_state(state, gone, deadline_after(kill_timeout))) {
        co_return Termination::killed;
    }
    process_logger()->error("无法强制终止子进程");
    co_return Termination::unkillable;
}

// Not a coroutine itself: a default argument of a coroutine would be a
// temporary inside the caller's co_await, which g++ 12 destroys twice.
asio::awaitable<CaptureResult> run_capture(std::vector<std::string> argv, Clock::duration timeout) {
    return run_capture(std::move(argv), timeout, ProcessOptions{});
}

asio::awaitable<CaptureResult> run_capture(std::vector<std::string> argv, Clock::duration timeout,
                                           ProcessOptions options) {
    using namespace asio::experimental::awaitable_operators;
    auto executor = co_await asio::this_coro::executor;
    auto process = ChildProcess::start(executor, argv, options);
    CaptureResult result;
    std::exception_ptr failure;
    try {
        auto collect = [&]() -> asio::awaitable<void> {
            result.out = co_await process.read_all_stdout();
            result.status = co_await process.wait();
        };
        asio::steady_timer deadline(executor, timeout);
        auto winner = co_await (collect() || deadline.async_wait(asio::use_awaitable));
        result.timed_out = winner.index() == 1;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || result.timed_out) {
        co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
        co_await process.terminate();
        if (failure)
            std::rethrow_exception(failure);
        result.status = process.exit_status().value_or(-1);
    }
    result.err = process.stderr_text();
    co_return result;
}

}  // namespace tavik::runtime
