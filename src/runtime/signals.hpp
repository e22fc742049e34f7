#pragma once

// Termination signals as events on the loop. SIGHUP (the terminal went
// away), SIGTERM and SIGINT are blocked in this thread, and so in every thread
// started after it, and read from a signalfd: neither their default action
// (death, leaving running commands behind) nor a library's own handlers take
// them, and the owner of the program decides what happens. Construct it
// before any other thread starts. Children started by ChildProcess unblock
// every signal before exec.

#include <csignal>
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace tavik::runtime {

class TerminationSignals {
  public:
    explicit TerminationSignals(boost::asio::any_io_executor executor);
    // Drops what is still pending and restores the signal mask.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // `handler(signal)` runs on the loop for every signal that arrives.
    void on_signal(std::function<void(int)> handler);

  private:
    void wait();

    sigset_t watched_{};
    sigset_t previous_mask_{};
    boost::asio::posix::stream_descriptor descriptor_;
    std::function<void(int)> handler_;
};

}  // namespace tavik::runtime
