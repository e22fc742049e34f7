/*
 * Turns blocked signals into handler calls through a signalfd that the event loop watches for
 * readability. The constructor blocks and opens, the first on_signal starts the waiting, and each
 * completed wait arms the next until the destructor closes the descriptor.
 */
#include "runtime/signals.hpp"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <boost/asio/error.hpp>

namespace tavik::runtime {
namespace {

int open_signalfd(sigset_t& watched, sigset_t& previous) {
    sigemptyset(&watched);
    for (int signal : {SIGHUP, SIGTERM, SIGINT})
        sigaddset(&watched, signal);
    if (int error = ::pthread_sigmask(SIG_BLOCK, &watched, &previous); error != 0)
        throw std::system_error(error, std::system_category(), "pthread_sigmask");
    int fd = ::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd == -1) {
        // Saved before the cleanup call can change errno. The mask is put back here because a
        // throwing constructor never reaches the destructor.
        int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw std::system_error(error, std::system_category(), "signalfd");
    }
    return fd;
}

}  // namespace

// Both masks are declared before descriptor_; otherwise their own initialisers would later wipe
// what open_signalfd stored.
TerminationSignals::TerminationSignals(boost::asio::any_io_executor executor)
    : descriptor_(executor, open_signalfd(watched_, previous_mask_)) {}

TerminationSignals::~TerminationSignals() {
    boost::system::error_code ignored;
    descriptor_.close(ignored);
    // A signal that arrived too late to be handled would otherwise take its
    // default action the moment it is unblocked.
    timespec now{};
    while (::sigtimedwait(&watched_, nullptr, &now) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void TerminationSignals::on_signal(std::function<void(int)> handler) {
    // A later call only swaps the handler, so two waits never run at once.
    const bool waiting = static_cast<bool>(handler_);
    handler_ = std::move(handler);
    if (!waiting)
        wait();
}

void TerminationSignals::wait() {
    descriptor_.async_wait(boost::asio::posix::descriptor_base::wait_read,
                           [this](boost::system::error_code ec) {
                               // The destructor's close ends up here, when `this` may already be
                               // gone, so no member is touched.
                               if (ec == boost::asio::error::operation_aborted)
                                   return;
                               signalfd_siginfo info{};
                               // One wake-up can cover several signals: with SIGTERM and SIGINT
                               // pending, two reads succeed and the third, non-blocking, ends the
                               // loop.
                               while (::read(descriptor_.native_handle(), &info, sizeof info) ==
                                      static_cast<ssize_t>(sizeof info)) {
                                   handler_(static_cast<int>(info.ssi_signo));
                               }
                               wait();
                           });
}

}  // namespace tavik::runtime
