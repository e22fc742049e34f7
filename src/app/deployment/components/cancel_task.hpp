#pragma once

// Cancels a background task from a key or mouse handler. The handlers run
// between the loop's slices, outside io_context::run; a cancellation
// emitted from there reaches a coroutine through a handler that is posted
// with a raw pointer to the coroutine's own signal, and a coroutine whose
// last completion was already queued ends first and leaves that pointer
// dangling. Emitted from inside the loop instead, it is delivered at once.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include "runtime/task_set.hpp"

namespace tavik::deployment {

// The task set must outlive the loop's run (it does: it is drained first).
inline void cancel_task(boost::asio::any_io_executor executor, runtime::TaskSet& tasks,
                        runtime::TaskId id) {
    boost::asio::post(executor, [&tasks, id] { tasks.cancel(id); });
}

}  // namespace tavik::deployment
