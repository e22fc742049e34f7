#pragma once

// Timers on the event loop, and calls deferred until the next frame has been
// drawn. Callbacks run on the loop thread; an exception escaping one is logged
// and does not stop the loop or the timer.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/executor_fwd.hpp"

namespace tavik::app::ui {

// A running timer. Destroying the handle cancels the timer, so a callback
// never outlives the object that owns its handle.
class Timer {
  public:
    struct State;

    Timer() = default;
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    ~Timer();

    void cancel();
    // True until a one-shot timer has fired or any timer was cancelled.
    bool active() const;

  private:
    std::shared_ptr<State> state_;
};

// Runs `callback` once after `delay`.
[[nodiscard]] Timer set_timer(boost::asio::any_io_executor executor,
                              std::chrono::steady_clock::duration delay,
                              std::function<void()> callback);

// Runs `callback` every `period` until cancelled. A late tick does not cause
// a burst of catch-up calls.
[[nodiscard]] Timer set_interval(boost::asio::any_io_executor executor,
                                 std::chrono::steady_clock::duration period,
                                 std::function<void()> callback);

// Calls waiting for the next frame. The loop calls frame_drawn() after each
// drawn frame; calls queued while those run wait for the frame after.
class RefreshQueue {
  public:
    void after_refresh(std::function<void()> call);
    void frame_drawn();
    bool empty() const { return calls_.empty(); }

  private:
    std::vector<std::function<void()>> calls_;
};

// Runs a callback of the UI kit, logging what escapes it.
void run_guarded(const std::function<void()>& callback, const char* what);

}  // namespace tavik::app::ui
