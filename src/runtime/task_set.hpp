#pragma once

// The set of background tasks: coroutines spawned on the loop, each bound to
// its own cancellation signal and kept here until it ends. Cancelling a task
// reaches whatever it awaits (a timer, an HTTP transfer, a child process).
// How each task ended is reported to an optional callback; an exception
// escaping a task ends up there and never propagates out of io_context::run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>

#include "log/manager.hpp"

namespace tavik::runtime {

namespace asio = boost::asio;

// True when `error` is a cancellation: operation_aborted (what a cancelled
// Asio operation or coroutine throws) or a cancelled channel operation.
bool is_cancellation(const std::exception_ptr& error);

// Runs `task`; an error other than a cancellation is logged with its trace
// as `failure` and ends it quietly. A cancellation goes on: it is how the
// task ended, not a failure, and its caller must see it.
asio::awaitable<void> log_failure(asio::awaitable<void> task, log::Logger logger,
                                  std::string failure);

using TaskId = std::uint64_t;

struct TaskOutcome {
    enum class Kind { done, cancelled, error };
    TaskId id = 0;
    std::string name;
    Kind kind = Kind::done;
    std::exception_ptr error;  // set for Kind::error only
};

const char* to_string(TaskOutcome::Kind kind);

class TaskSet {
  public:
    using OutcomeHandler = std::function<void(const TaskOutcome&)>;

    explicit TaskSet(asio::any_io_executor executor, OutcomeHandler on_outcome = {});
    // Cancels what still runs. The tasks end on the loop later; their
    // outcomes are no longer reported.
    ~TaskSet();
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    void set_outcome_handler(OutcomeHandler on_outcome);

    // Starts `task` on the executor. Called from outside the loop, the task
    // begins once the loop gets to it; on the loop, it runs at once until it
    // first suspends.
    TaskId spawn(std::string name, asio::awaitable<void> task);

    // Cancels one task; false when it is no longer running. A task
    // cancelled before it began never runs, and ends as cancelled.
    bool cancel(TaskId id, asio::cancellation_type type = asio::cancellation_type::all);
    // Cancels the tasks running at the call; one spawned afterwards, even
    // before the loop has delivered the cancellation, is not touched.
    void cancel_all(asio::cancellation_type type = asio::cancellation_type::all);

    bool contains(TaskId id) const;
    std::size_t size() const;
    bool empty() const;

    // Completes once no task is left (at once when there is none).
    asio::awaitable<void> wait_all();
    // Like wait_all, but gives up after `timeout`; true when all have ended.
    asio::awaitable<bool> wait_all_for(std::chrono::steady_clock::duration timeout);

    struct State;  // shared with the completion handlers of the tasks

  private:
    asio::any_io_executor executor_;
    std::shared_ptr<State> state_;
};

}  // namespace tavik::runtime
