#pragma once

// What the runtime tests share: a loop to block on, and a private HOME so
// the log file the runtime writes lands in a temporary directory.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "runtime/event_loop.hpp"
#include "support/support.hpp"

namespace tavik::runtime {

using namespace std::chrono_literals;

class LoopTest : public ::testing::Test {
  protected:
    template <class T>
    T run(asio::awaitable<T> task) {
        return run_until_complete(io, std::move(task));
    }

    asio::any_io_executor ex() { return io.get_executor(); }

    asio::io_context io;

  private:
    testing::TempDir home_;
    testing::ScopedEnv home_env_{"HOME", home_.path().string()};
};

inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace tavik::runtime
