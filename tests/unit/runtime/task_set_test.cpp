#include "runtime/task_set.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "loop_fixture.hpp"

namespace tavik::runtime {
namespace {

class TaskSetTest : public LoopTest {
  protected:
    std::vector<TaskOutcome> outcomes;
    // Declared after outcomes on purpose: members are destroyed in reverse order, so the vector
    // still exists if the callback fires while the set goes away.
    TaskSet tasks{ex(), [this](const TaskOutcome& o) { outcomes.push_back(o); }};

    // Finds the first outcome with that name and throws if there is none, which fails the test.
    // The reference points into outcomes, so it holds only until another task ends and the vector
    // grows.
    const TaskOutcome& outcome_of(const std::string& name) {
        for (const auto& o : outcomes) {
            if (o.name == name)
                return o;
        }
        throw std::logic_error("no outcome for " + name);
    }
};

// Each use in these tests is ended by cancellation, which surfaces as a system_error from the
// co_await.
asio::awaitable<void> forever() {
    co_await sleep_for(std::chrono::hours(1));
}

TEST_F(TaskSetTest, ReportsHowEachTaskEnded) {
    tasks.spawn("done", []() -> asio::awaitable<void> { co_await sleep_for(1ms); }());
    tasks.spawn("error", []() -> asio::awaitable<void> {
        co_await sleep_for(1ms);
        throw std::runtime_error("boom");
    }());
    tasks.spawn("cancelled", forever());
    // Catching the error lets this coroutine return normally, so it counts as done although
    // cancel_all() hit it: the kind tells how a task ended, not what was asked of it.
    tasks.spawn("swallows cancellation", []() -> asio::awaitable<void> {
        try {
            co_await forever();
        } catch (const boost::system::system_error&) {
        }
    }());
    // Tasks count from spawn() on, before the loop has run any of them.
    EXPECT_EQ(tasks.size(), 4u);

    run(sleep_for(50ms));  // the first two end; an error never leaves io.run
    EXPECT_EQ(tasks.size(), 2u);
    tasks.cancel_all();
    run(tasks.wait_all());

    EXPECT_TRUE(tasks.empty());
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcome_of("done").kind, TaskOutcome::Kind::done);
    EXPECT_EQ(outcome_of("cancelled").kind, TaskOutcome::Kind::cancelled);
    EXPECT_FALSE(outcome_of("cancelled").error);
    EXPECT_EQ(outcome_of("swallows cancellation").kind, TaskOutcome::Kind::done);
    const auto& error = outcome_of("error");
    // An ASSERT, because rethrow_exception below needs a non-null pointer.
    ASSERT_EQ(error.kind, TaskOutcome::Kind::error);
    EXPECT_THROW(std::rethrow_exception(error.error), std::runtime_error);
}

TEST_F(TaskSetTest, CancelsATaskThatHasNotStartedYet) {
    bool ran_past_first_wait = false;
    // Captures would die with the lambda; what the coroutine needs comes in
    // as parameters, which live in its frame.
    auto id = tasks.spawn("early", [](bool& flag) -> asio::awaitable<void> {
        co_await sleep_for(1ms);
        flag = true;
    }(ran_past_first_wait));
    // The loop has not turned since spawn(), so the cancellation must be kept until the task
    // starts.
    EXPECT_TRUE(tasks.cancel(id));
    run(tasks.wait_all());
    EXPECT_FALSE(ran_past_first_wait);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, TaskOutcome::Kind::cancelled);
    // Once the task has ended, its id matches nothing and cancel() says so by returning false.
    EXPECT_FALSE(tasks.cancel(id));
}

// ctrl+c: the key handler, outside io_context::run, cancels what runs and
// then starts the interrupt; the interrupt must run and the loop survive.
TEST_F(TaskSetTest, CancelAllTakesOnlyTheTasksPresentAtTheCall) {
    tasks.spawn("line", forever());
    tasks.cancel_all();
    bool interrupted = false;
    tasks.spawn("interrupt", [](bool& flag) -> asio::awaitable<void> {
        co_await sleep_for(1ms);
        flag = true;
    }(interrupted));
    run(tasks.wait_all());
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(outcome_of("line").kind, TaskOutcome::Kind::cancelled);
    EXPECT_EQ(outcome_of("interrupt").kind, TaskOutcome::Kind::done);
}

// A task spawned from outside the loop begins when the loop gets to it; a
// handler queued before it may cancel it first (a shutdown right after a
// key started something). It must still end, as cancelled, and leave the set.
TEST_F(TaskSetTest, ATaskCancelledBeforeItFirstSuspendsEndsAndLeavesTheSet) {
    for (bool by_id : {true, false}) {
        outcomes.clear();
        bool ran = false;
        TaskId id = 0;
        asio::post(io, [&] {
            if (by_id)
                tasks.cancel(id);
            else
                tasks.cancel_all();
        });
        id = tasks.spawn("early", [](bool& flag) -> asio::awaitable<void> {
            flag = true;
            co_return;
        }(ran));
        run(tasks.wait_all());
        EXPECT_FALSE(ran) << by_id;
        EXPECT_TRUE(tasks.empty()) << by_id;
        ASSERT_EQ(outcomes.size(), 1u) << by_id;
        EXPECT_EQ(outcomes[0].kind, TaskOutcome::Kind::cancelled) << by_id;
    }
}

TEST_F(TaskSetTest, WaitAllForGivesUpWhileATaskRuns) {
    tasks.spawn("slow", forever());
    // The task needs an hour and the wait allows 20 ms, hence false. After cancel_all() the same
    // wait ends well inside its second and gives true.
    EXPECT_FALSE(run(tasks.wait_all_for(20ms)));
    tasks.cancel_all();
    EXPECT_TRUE(run(tasks.wait_all_for(1s)));
}

TEST_F(TaskSetTest, DestroyingTheSetCancelsItsTasks) {
    bool cancelled = false;
    {
        TaskSet local(ex());
        local.spawn("t", [](bool& flag) -> asio::awaitable<void> {
            try {
                co_await forever();
            } catch (const boost::system::system_error&) {
                flag = true;
            }
        }(cancelled));
        // Lets the task enter its try block; cancelled before that, it would never set the flag.
        run(sleep_for(1ms));
    }
    // Gives the loop a turn in which the cancelled task can reach its catch block.
    run(sleep_for(1ms));
    EXPECT_TRUE(cancelled);
}

TEST_F(LoopTest, RunUntilCompleteReturnsTheValueOrRethrows) {
    EXPECT_EQ(run([]() -> asio::awaitable<int> { co_return 42; }()), 42);
    EXPECT_THROW(run([]() -> asio::awaitable<int> {
                     // The co_return after this throw is never reached, but it makes the lambda a
                     // coroutine. Without it the exception would leave the call itself, before
                     // run() is entered.
                     throw std::runtime_error("x");
                     co_return 0;
                 }()),
                 std::runtime_error);
    // The loop ran out of work twice above; a slice must still run new work.
    bool ran = false;
    // An io_context that has run dry is stopped and runs no handler until it is restarted, so
    // run_slice() has to see to that.
    asio::post(io, [&] { ran = true; });
    run_slice(io, 10ms);
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tavik::runtime
