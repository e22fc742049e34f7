#pragma once

// What wakes an idle full-screen loop. FTXUI reads the terminal on a thread
// of its own and queues what it reads where the io_context cannot see it,
// so the loop watches the terminal itself: input becoming readable means a
// key is on its way to FTXUI's queue. A resize (SIGWINCH) asks for a frame
// at once; FTXUI's own handler would only note it for its next task.

#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>

namespace tavik::app::ui {

class WakeSources {
  public:
    // `on_input` runs when the terminal has input, `on_resize` when its size
    // changed. Install after FTXUI has installed its signal handlers.
    WakeSources(boost::asio::io_context& io, std::function<void()> on_input,
                std::function<void()> on_resize);
    WakeSources(const WakeSources&) = delete;
    WakeSources& operator=(const WakeSources&) = delete;

    // False when the terminal cannot be watched; the loop must then poll.
    bool usable() const { return usable_; }
    // Whether a watch for input is pending.
    bool armed() const { return armed_; }
    // Starts watching for input; true when input is waiting already (the
    // watch only sees input that arrives after it started).
    bool arm();

  private:
    void wait_for_resize();

    boost::asio::posix::stream_descriptor input_;
    boost::asio::signal_set resize_;
    std::function<void()> on_input_;
    std::function<void()> on_resize_;
    bool usable_ = false;
    bool armed_ = false;
};

}  // namespace tavik::app::ui
