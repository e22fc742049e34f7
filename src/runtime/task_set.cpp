#include "runtime/task_set.hpp"
#include "runtime/waiters.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tavik::runtime {

bool is_cancellation(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted ||
               e.code() == asio::experimental::error::channel_cancelled;
    } catch (...) {
        return false;
    }
}

asio::awaitable<void> log_failure(asio::awaitable<void> task, log::Logger logger,
                                  std::string failure) {
    try {
        co_await std::move(task);
    } catch (...) {
        if (is_cancellation(std::current_exception()))
            throw;
        log::log_exception(logger, failure);
    }
}

const char* to_string(TaskOutcome::Kind kind) {
    switch (kind) {
        case TaskOutcome::Kind::done:
            return "done";
        case TaskOutcome::Kind::cancelled:
            return "cancelled";
        case TaskOutcome::Kind::error:
            return "error";
    }
    return "?";
}

struct TaskSet::State {
    struct Entry {
        std::string name;
        asio::cancellation_signal signal;
        // Until the task's coroutine runs, a cancellation is only noted: Asio
        // starts a spawned coroutine with awaits of its own, outside the
        // part that reports an exception to the completion handler, and a
        // cancellation pending there would escape io_context::run.
        bool started = false;
        bool cancel_requested = false;

        void cancel(asio::cancellation_type type) {
            if (started)
                signal.emit(type);
            else
                cancel_requested = true;
        }
    };

    std::map<TaskId, std::shared_ptr<Entry>> tasks;
    TaskId next_id = 1;
    OutcomeHandler on_outcome;
    bool owner_alive = true;
    // The coroutines in wait_all, woken whenever the set becomes empty.
    Waiters waiters;

    void finished(TaskId id, std::exception_ptr error) {
        auto it = tasks.find(id);
        if (it == tasks.end())
            return;
        TaskOutcome outcome;
        outcome.id = id;
        outcome.name = std::move(it->second->name);
        tasks.erase(it);
        if (!error) {
            outcome.kind = TaskOutcome::Kind::done;
        } else if (is_cancellation(error)) {
            outcome.kind = TaskOutcome::Kind::cancelled;
        } else {
            outcome.kind = TaskOutcome::Kind::error;
            outcome.error = error;
        }
        if (owner_alive && on_outcome) {
            // The handler is ours to call, but its exceptions must not
            // escape into io_context::run either.
            try {
                on_outcome(outcome);
            } catch (...) {
            }
        }
        if (tasks.empty())
            waiters.notify_all();
    }
};

TaskSet::TaskSet(asio::any_io_executor executor, OutcomeHandler on_outcome)
    : executor_(std::move(executor)), state_(std::make_shared<State>()) {
    state_->on_outcome = std::move(on_outcome);
}

TaskSet::~TaskSet() {
    state_->owner_alive = false;
    cancel_all();
}

void TaskSet::set_outcome_handler(OutcomeHandler on_outcome) {
    state_->on_outcome = std::move(on_outcome);
}

namespace {

// The task as the set runs it: not at all when it was cancelled before it
// began, and with no cancellation left pending when it ends, since
// co_spawn's epilogue awaits once more when the task never suspended.
asio::awaitable<void> run_task(std::shared_ptr<TaskSet::State::Entry> entry,
                               asio::awaitable<void> task) {
    entry->started = true;
    std::exception_ptr error;
    if (entry->cancel_requested) {
        error =
            std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
    } else {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
    }
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    if (error)
        std::rethrow_exception(error);
}

}  // namespace

TaskId TaskSet::spawn(std::string name, asio::awaitable<void> task) {
    TaskId id = state_->next_id++;
    auto entry = std::make_shared<State::Entry>();
    entry->name = std::move(name);
    state_->tasks.emplace(id, entry);
    // The handler keeps the entry (and so the signal the coroutine's slot is
    // attached to) alive until the coroutine has ended.
    asio::co_spawn(executor_, run_task(entry, std::move(task)),
                   asio::bind_cancellation_slot(
                       entry->signal.slot(), [state = state_, entry, id](std::exception_ptr error) {
                           state->finished(id, std::move(error));
                       }));
    return id;
}

// Emitted on the loop itself: Asio passes a cancellation that comes from
// outside io_context::run (a key handler of the interface) on through a
// posted handler holding a raw pointer into the task's state, which is gone
// if the task has meanwhile ended. On the loop the emit reaches the task at
// once, or finds it ended and does nothing.
bool TaskSet::cancel(TaskId id, asio::cancellation_type type) {
    if (!contains(id))
        return false;
    asio::dispatch(executor_, [state = state_, id, type] {
        if (auto it = state->tasks.find(id); it != state->tasks.end()) {
            auto entry = it->second;
            entry->cancel(type);
        }
    });
    return true;
}

// The tasks are taken at the call, not when the loop gets to the emit: a
// task started right after the call (the interrupt that follows ctrl+c) is
// not one of them. One that has ended by then is passed over.
void TaskSet::cancel_all(asio::cancellation_type type) {
    std::vector<TaskId> ids;
    ids.reserve(state_->tasks.size());
    for (const auto& [id, entry] : state_->tasks)
        ids.push_back(id);
    asio::dispatch(executor_, [state = state_, ids = std::move(ids), type] {
        for (TaskId id : ids) {
            // Looked up one by one: a cancellation handler may end a task
            // (and change the map) before emit returns.
            if (auto it = state->tasks.find(id); it != state->tasks.end()) {
                auto entry = it->second;
                entry->cancel(type);
            }
        }
    });
}

bool TaskSet::contains(TaskId id) const {
    return state_->tasks.count(id) != 0;
}
std::size_t TaskSet::size() const {
    return state_->tasks.size();
}
bool TaskSet::empty() const {
    return state_->tasks.empty();
}

namespace {

asio::awaitable<bool> wait_until_empty(std::shared_ptr<TaskSet::State> state,
                                       std::chrono::steady_clock::time_point deadline) {
    co_return co_await state->waiters.wait_until([&] { return state->tasks.empty(); }, deadline);
}

}  // namespace

asio::awaitable<void> TaskSet::wait_all() {
    co_await wait_until_empty(state_, std::chrono::steady_clock::time_point::max());
}

asio::awaitable<bool> TaskSet::wait_all_for(std::chrono::steady_clock::duration timeout) {
    co_return co_await wait_until_empty(state_, std::chrono::steady_clock::now() + timeout);
}

}  // namespace tavik::runtime
