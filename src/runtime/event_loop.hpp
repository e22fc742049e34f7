#pragma once

// The program's one event loop: a boost::asio::io_context driven from the
// main thread. The full-screen UI runs it in slices between frames; command
// line tools block the main thread on one coroutine. Everything runs on this
// one thread, so nothing here (or anywhere above it) takes a lock.

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace tavik::runtime {

namespace asio = boost::asio;

// Thrown by run_until_complete when the loop stops or runs out of work while
// the coroutine is still suspended (it waits for something that never comes).
class LoopStoppedError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs one slice of `io`, restarting it first when an earlier run ran out of
// work (a stopped io_context would otherwise return immediately for ever).
std::size_t run_slice(asio::io_context& io, std::chrono::steady_clock::duration slice);
// Like run_slice, but returns as soon as one handler has run.
std::size_t run_one_slice(asio::io_context& io, std::chrono::steady_clock::duration slice);

// Spawns `task` on `io` and runs the loop on this thread until the task ends;
// returns its value or rethrows its exception. Other handlers on the loop run
// meanwhile. Throws LoopStoppedError when the loop is stopped, or runs out of
// work, before the task has ended.
template <class T>
T run_until_complete(asio::io_context& io, asio::awaitable<T> task) {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct Outcome {
        bool done = false;
        std::exception_ptr error;
        std::optional<Value> value;
    };
    // Shared with the completion handler: if we give up (LoopStoppedError),
    // the handler may still run later and must not touch a dead frame.
    auto outcome = std::make_shared<Outcome>();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(io, std::move(task), [outcome](std::exception_ptr e) {
            outcome->error = e;
            outcome->done = true;
        });
    } else {
        asio::co_spawn(io, std::move(task), [outcome](std::exception_ptr e, T value) {
            outcome->error = e;
            if (!e)
                outcome->value.emplace(std::move(value));
            outcome->done = true;
        });
    }
    if (io.stopped())
        io.restart();
    while (!outcome->done) {
        if (io.run_one() == 0) {
            throw LoopStoppedError("event loop stopped before the task completed");
        }
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

}  // namespace tavik::runtime
