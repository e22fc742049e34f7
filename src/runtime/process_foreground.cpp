#include "runtime/process_foreground.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/manager.hpp"
#include "runtime/process.hpp"

namespace tavik::runtime {
namespace {

namespace asio = boost::asio;

// How often a stop of the command is looked for: a pidfd tells of the exit
// only, and SIGCHLD is nobody's here. A stopped program waits this long at
// most before it goes on.
constexpr auto STOP_POLL = std::chrono::milliseconds(20);

log::Logger foreground_logger() {
    return log::get_logger("runtime.process");
}

// Runs until cancelled (by the exit winning the race in run_in_foreground).
asio::awaitable<void> continue_when_stopped(ChildProcess& process) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(STOP_POLL);
        co_await timer.async_wait(asio::use_awaitable);
        siginfo_t info{};
        // WSTOPPED alone: the exit stays for the reaper to collect.
        if (::waitid(P_PID, static_cast<id_t>(process.pid()), &info, WSTOPPED | WNOHANG) == 0 &&
            info.si_pid != 0) {
            foreground_logger()->info("前台命令被暂停 (信号 {})，已在前台继续运行", info.si_status);
            process.signal_group(SIGCONT);
        }
    }
}

asio::awaitable<int> until_exit(ChildProcess& process) {
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (process.wait() || continue_when_stopped(process));
    co_return std::get<0>(outcome);
}

}  // namespace

void take_foreground(int terminal) {
    sigset_t ttou;
    sigset_t previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &previous);
    ::tcsetpgrp(terminal, ::getpgrp());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

asio::awaitable<int> run_in_foreground(asio::any_io_executor executor, std::string line,
                                       int terminal, std::optional<struct termios> modes) {
    foreground_logger()->info("在终端前台执行命令: {}", line);
    ProcessOptions options;
    options.terminal = terminal;
    options.terminal_modes = modes;
    auto process = ChildProcess::start_shell(executor, line, options);
    std::exception_ptr failure;
    int status = -1;
    try {
        status = co_await until_exit(process);
    } catch (...) {
        failure = std::current_exception();
    }
    take_foreground(terminal);
    if (failure) {
        co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
        // In the background now, a program that reads the terminal stops:
        // continued, it sees the hang-up, and a stopped one the termination.
        process.signal_group(SIGHUP);
        process.signal_group(SIGCONT);
        co_await process.terminate();
        std::rethrow_exception(failure);
    }
    co_return status;
}

}  // namespace tavik::runtime
