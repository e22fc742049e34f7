#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tavik::runtime {

// Coroutines waiting for some state to change. Each sleeps on a timer of its
// own until its deadline; notify_all() cuts every sleep short so the waiter
// looks at the state again. The owner of the state calls notify_all() after
// every change a waiter may be waiting for.
class Waiters {
  public:
    void notify_all() {
        for (auto* timer : std::vector(timers_))
            timer->cancel();
    }

    // Sleeps until `done()` holds (true) or `deadline` passes (false). The
    // object must outlive the wait. A cancellation of the caller throws
    // operation_aborted.
    template <class Done>
    boost::asio::awaitable<bool> wait_until(Done done,
                                            std::chrono::steady_clock::time_point deadline) {
        namespace asio = boost::asio;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timers_.push_back(&timer);
        struct Unregister {
            std::vector<asio::steady_timer*>& timers;
            asio::steady_timer* timer;
            ~Unregister() { std::erase(timers, timer); }
        } unregister{timers_, &timer};
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                co_return false;
            timer.expires_at(deadline);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            // The timer also ends early when we are woken; tell that apart
            // from our own caller cancelling us.
            auto cs = co_await asio::this_coro::cancellation_state;
            if (cs.cancelled() != asio::cancellation_type::none) {
                throw boost::system::system_error(asio::error::operation_aborted);
            }
        }
        co_return true;
    }

  private:
    std::vector<boost::asio::steady_timer*> timers_;
};

}  // namespace tavik::runtime
