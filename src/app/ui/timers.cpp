/*
 * Builds one-shot and repeating timers on one shared state, and runs calls queued for the next
 * frame. The handle owns the state while the pending wait refers to it weakly, so dropping or
 * cancelling the handle ends the timer. A repeating timer arms its next wait only after its
 * callback has returned, so its runs never overlap. Callbacks of both kinds go through the same
 * guard, which logs exceptions.
 */
#include "app/ui/timers.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "log/manager.hpp"

namespace tavik::app::ui {

struct Timer::State {
    State(boost::asio::any_io_executor executor, std::function<void()> callback,
          std::optional<std::chrono::steady_clock::duration> period)
        : timer(std::move(executor)), callback(std::move(callback)), period(period) {}

    boost::asio::steady_timer timer;
    std::function<void()> callback;
    std::optional<std::chrono::steady_clock::duration> period;
    bool active = true;
};

namespace {

void wait(const std::shared_ptr<Timer::State>& state) {
    // The handler holds the state only weakly: a dropped handle ends it.
    state->timer.async_wait([weak = std::weak_ptr<Timer::State>(state)](auto error) {
        auto state = weak.lock();
        // A cancel that comes after the expiry but before this handler
        // runs does not turn into an error code; the flag catches it.
        if (error || !state || !state->active)
            return;
        // Cleared before the callback runs, so a one-shot timer already reads as inactive inside
        // it.
        if (!state->period)
            state->active = false;
        const auto callback = state->callback;
        run_guarded(callback, "定时器回调出错");
        // Checked again because the callback may have cancelled its own timer; the locked pointer
        // keeps the state alive until then.
        if (state->period && state->active) {
            const auto now = std::chrono::steady_clock::now();
            // Counting from the planned expiry avoids drift. With a period of 100 ms and an expiry
            // at 1000, a callback done at 1030 leads to 1100; one done at 1250 has missed that, so
            // the next run is at 1350.
            auto next = state->timer.expiry() + *state->period;
            state->timer.expires_at(next < now ? now + *state->period : next);
            wait(state);
        }
    });
}

Timer start(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration delay,
            std::function<void()> callback,
            std::optional<std::chrono::steady_clock::duration> period) {
    auto state = std::make_shared<Timer::State>(std::move(executor), std::move(callback), period);
    state->timer.expires_after(delay);
    wait(state);
    return Timer(std::move(state));
}

}  // namespace

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        // The timer held so far is stopped before the handle takes over the other.
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

Timer::~Timer() {
    cancel();
}

void Timer::cancel() {
    if (!state_)
        return;
    state_->active = false;
    state_->timer.cancel();
    state_.reset();
}

bool Timer::active() const {
    return state_ && state_->active;
}

Timer set_timer(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration delay,
                std::function<void()> callback) {
    return start(std::move(executor), delay, std::move(callback), std::nullopt);
}

Timer set_interval(boost::asio::any_io_executor executor,
                   std::chrono::steady_clock::duration period, std::function<void()> callback) {
    return start(std::move(executor), period, std::move(callback), period);
}

void RefreshQueue::after_refresh(std::function<void()> call) {
    calls_.push_back(std::move(call));
}

void RefreshQueue::frame_drawn() {
    // The queue is emptied first, so a call that queues another does not change the vector being
    // walked.
    auto due = std::exchange(calls_, {});
    for (const auto& call : due)
        run_guarded(call, "刷新后回调出错");
}

void run_guarded(const std::function<void()>& callback, const char* what) {
    try {
        callback();
    } catch (...) {
        // Swallowing the exception here lets the remaining calls of a frame run and a repeating
        // timer arm itself again.
        log::log_exception(log::get_logger("tavik.app.ui"), what);
    }
}

}  // namespace tavik::app::ui
