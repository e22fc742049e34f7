#pragma once

// A loop and a task set for the wizard's logic, driven off-screen, with a
// private HOME so nothing lands in the real one.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/event_loop.hpp"
#include "runtime/task_set.hpp"
#include "support/support.hpp"

namespace tavik::deployment {

using namespace std::chrono_literals;

class WizardLoopTest : public ::testing::Test {
  protected:
    ~WizardLoopTest() override {
        tasks.cancel_all();
        runtime::run_until_complete(io, tasks.wait_all_for(5s));
    }

    // Runs the loop until `done` holds or `limit` has passed.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            runtime::run_slice(io, 5ms);
        }
        return true;
    }
    void run_for(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until)
            runtime::run_slice(io, 5ms);
    }

    ::tavik::testing::TempDir home;
    ::tavik::testing::ScopedEnv home_env{"HOME", home.path().string()};
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        io.get_executor()};
    runtime::TaskSet tasks{io.get_executor()};
};

}  // namespace tavik::deployment
