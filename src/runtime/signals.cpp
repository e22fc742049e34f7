#include "runtime/signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <boost/asio/error.hpp>

namespace tavik::runtime {
namespace {

enum class Disposition {
    termination,    // blocked, read on the loop
    stop,           // the terminal put back, then stopped as by default
    crash,          // the terminal restored, the commands killed, then death
    child_default,  // only reset in a child: a parent (nohup) may ignore them
};

struct Entry {
    int signal;
    Disposition disposition;
};

// Every signal the program or its children are particular about. Every
// entry is back to its default in a child.
constexpr Entry DISPOSITIONS[] = {
    {SIGTERM, Disposition::termination},
    {SIGINT, Disposition::termination},
    {SIGHUP, Disposition::termination},
    // SIGCONT keeps its default: it ends the stop inside the SIGTSTP handler.
    {SIGTSTP, Disposition::stop},
    {SIGSEGV, Disposition::crash},
    {SIGBUS, Disposition::crash},
    {SIGFPE, Disposition::crash},
    {SIGILL, Disposition::crash},
    {SIGABRT, Disposition::crash},
    {SIGPIPE, Disposition::child_default},
    {SIGXFSZ, Disposition::child_default},
    {SIGQUIT, Disposition::child_default},
    {SIGTTIN, Disposition::child_default},
    {SIGTTOU, Disposition::child_default},
};

// The one pointer the handlers find the program's state through: a signal
// handler gets nothing but the signal's number, and a crash may happen on
// any thread (FTXUI's reader among them). Set while a Signals lives.
std::atomic<Signals*> g_active{nullptr};

struct sigaction handled_by(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    return action;
}

int open_signalfd(sigset_t& watched, sigset_t& previous) {
    sigemptyset(&watched);
    for (const auto& entry : DISPOSITIONS) {
        if (entry.disposition == Disposition::termination)
            sigaddset(&watched, entry.signal);
    }
    if (int error = ::pthread_sigmask(SIG_BLOCK, &watched, &previous); error != 0)
        throw std::system_error(error, std::system_category(), "pthread_sigmask");
    int fd = ::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd == -1) {
        int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw std::system_error(error, std::system_category(), "signalfd");
    }
    return fd;
}

}  // namespace

Signals::Signals(boost::asio::any_io_executor executor)
    : groups_(ProcessGroups::of(executor)),
      descriptor_(executor, open_signalfd(watched_, previous_mask_)) {
    previous_active_ = g_active.exchange(this);
    install_crash_handlers(true);
}

Signals::~Signals() {
    for (const auto& entry : DISPOSITIONS) {
        if (entry.disposition == Disposition::crash)
            ::sigaction(entry.signal, &previous_[entry.signal], nullptr);
    }
    g_active.store(previous_active_);
    boost::system::error_code ignored;
    descriptor_.close(ignored);
    // A signal that arrived too late to be handled would otherwise take its
    // default action the moment it is unblocked.
    timespec now{};
    while (::sigtimedwait(&watched_, nullptr, &now) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void Signals::on_termination(std::function<void(int)> handler) {
    const bool waiting = static_cast<bool>(handler_);
    handler_ = std::move(handler);
    if (!waiting)
        wait();
}

void Signals::wait() {
    descriptor_.async_wait(boost::asio::posix::descriptor_base::wait_read,
                           [this](boost::system::error_code ec) {
                               if (ec == boost::asio::error::operation_aborted)
                                   return;
                               signalfd_siginfo info{};
                               while (::read(descriptor_.native_handle(), &info, sizeof info) ==
                                      static_cast<ssize_t>(sizeof info)) {
                                   handler_(static_cast<int>(info.ssi_signo));
                               }
                               wait();
                           });
}

void Signals::install_crash_handlers(bool remember_previous) {
    const auto action = handled_by(on_crash, 0);
    for (const auto& entry : DISPOSITIONS) {
        if (entry.disposition == Disposition::crash)
            ::sigaction(entry.signal, &action,
                        remember_previous ? &previous_[entry.signal] : nullptr);
    }
}

void Signals::guard_crashes() {
    install_crash_handlers(false);
}

Signals::TerminalHold Signals::hold_terminal() {
    // The terminal itself: standard input may stand for a pipe meanwhile
    // (the interface's relay).
    terminal_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    terminal_saved_.store(terminal_ >= 0 && ::tcgetattr(terminal_, &saved_terminal_) == 0);
    terminal_held_.store(true);
    const auto action = handled_by(on_stop, SA_RESTART);
    for (const auto& entry : DISPOSITIONS) {
        if (entry.disposition == Disposition::stop)
            ::sigaction(entry.signal, &action, &previous_[entry.signal]);
    }
    return TerminalHold(*this);
}

std::optional<struct termios> Signals::saved_terminal() const {
    if (!terminal_saved_.load())
        return std::nullopt;
    return saved_terminal_;
}

Signals::TerminalHold::~TerminalHold() {
    signals_.release_terminal();
}

void Signals::release_terminal() {
    for (const auto& entry : DISPOSITIONS) {
        if (entry.disposition == Disposition::stop)
            ::sigaction(entry.signal, &previous_[entry.signal], nullptr);
    }
    terminal_held_.store(false);
    terminal_saved_.store(false);
    if (terminal_ >= 0)
        ::close(terminal_);
    terminal_ = -1;
    stopped_ = 0;
}

bool Signals::resumed() {
    if (!stopped_)
        return false;
    stopped_ = 0;
    install_crash_handlers(false);
    return true;
}

void Signals::relay_started(int terminal, int reader) {
    relay_reader_.store(reader);
    relayed_terminal_.store(terminal);
}

void Signals::relay_ended() {
    relayed_terminal_.store(-1);
    relay_reader_.store(-1);
}

void Signals::on_crash(int signal) {
    if (Signals* self = g_active.load()) {
        if (self->terminal_saved_.load())
            ::tcsetattr(self->terminal_, TCSANOW, &self->saved_terminal_);
        if (self->terminal_held_.load()) {
            [[maybe_unused]] auto written =
                ::write(STDOUT_FILENO, TERMINAL_RESET, sizeof TERMINAL_RESET - 1);
        }
        self->groups_.kill_all();
    }
    // Die of the same signal once this handler returns.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// FTXUI suspends the program by restoring the terminal through its standard
// input and raising SIGTSTP. While relaying, that standard input is the
// pipe and the restore missed. So the terminal goes back behind it here,
// with the state it had before the interface started, for the shell, and
// for FTXUI, which sets it up again through it when the program continues.
void Signals::on_stop(int signal) {
    const int saved_errno = errno;
    if (Signals* self = g_active.load()) {
        const int terminal = self->relayed_terminal_.load();
        if (terminal >= 0) {
            ::dup2(terminal, self->relay_reader_.load());
            if (self->terminal_saved_.load())
                ::tcsetattr(terminal, TCSANOW, &self->saved_terminal_);
        }
        self->stopped_ = 1;
    }
    // Stop as by default, then come back to this handler on SIGCONT.
    const auto by_default = handled_by(SIG_DFL, 0);
    struct sigaction ours {};
    ::sigaction(signal, &by_default, &ours);
    sigset_t stop;
    ::sigemptyset(&stop);
    ::sigaddset(&stop, signal);
    ::raise(signal);                             // held back while the handler runs,
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // taken here: the process stops
    ::sigaction(signal, &ours, nullptr);
    errno = saved_errno;
}

void Signals::reset_in_child() {
    const auto by_default = handled_by(SIG_DFL, 0);
    for (const auto& entry : DISPOSITIONS)
        ::sigaction(entry.signal, &by_default, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

sigset_t Signals::reset_in_child_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const auto& entry : DISPOSITIONS)
        sigaddset(&signals, entry.signal);
    return signals;
}

}  // namespace tavik::runtime
