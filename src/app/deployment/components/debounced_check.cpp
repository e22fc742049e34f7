/*
 * Runs a check after a delay as a task in a shared task set, keeping the id of the latest one.
 * Restarting always goes through cancelling, which advances the generation, so a new task starts
 * with a number no earlier one had.
 */
#include "app/deployment/components/debounced_check.hpp"

#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavik::deployment {
namespace {

namespace asio = boost::asio;

// The check is taken by value so that its closure stays in this frame: a coroutine lambda reads
// its captures from there while it runs.
asio::awaitable<void> wait_then_check(std::chrono::steady_clock::duration delay,
                                      DebouncedCheck::Check check,
                                      DebouncedCheck::Generation generation) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    co_await check(generation);
}

}  // namespace

DebouncedCheck::DebouncedCheck(boost::asio::any_io_executor executor, runtime::TaskSet& tasks,
                               std::string name, std::chrono::steady_clock::duration delay)
    : executor_(std::move(executor)), tasks_(tasks), name_(std::move(name)), delay_(delay) {}

DebouncedCheck::~DebouncedCheck() {
    cancel();
}

void DebouncedCheck::restart(Check check) {
    cancel();
    task_ = tasks_.spawn(name_, wait_then_check(delay_, std::move(check), generation_));
}

void DebouncedCheck::cancel() {
    ++generation_;
    if (task_)
        tasks_.cancel(*task_);
    task_.reset();
}

bool DebouncedCheck::active() const {
    // task_ stays set after a check ends by itself, so the task set is asked too.
    return task_ && tasks_.contains(*task_);
}

}  // namespace tavik::deployment
