/*
 * Exercises one-shot and repeating timers, toasts that expire by themselves, and two helpers
 * around drawing a frame: a queue of calls for after the frame, and redraw requests merged into
 * one. The fixture tests take their executor from one io_context, let time pass through run_for,
 * and then compare counters raised by the callbacks. The last two tests need no loop and drive
 * their objects by direct calls.
 */
#include "app/ui/timers.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/ui/redraw.hpp"
#include "app/ui/toasts.hpp"
#include "render.hpp"
#include "runtime/event_loop.hpp"

namespace tavik::app::ui {
namespace {

using namespace std::chrono_literals;

class TimersTest : public ::testing::Test {
  protected:
    // Runs the loop for `span`, as the application loop would.
    void run_for(std::chrono::milliseconds span) { runtime::run_slice(io, span); }

    boost::asio::io_context io;
    // Keeps the io_context from running out of work, which would stop it whenever no timer is
    // pending.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        io.get_executor()};
};

TEST_F(TimersTest, OneShotFiresOnceAndCancelledOrDroppedNever) {
    int fired = 0, cancelled = 0, dropped = 0;
    auto once = set_timer(io.get_executor(), 10ms, [&] { ++fired; });
    auto stopped = set_timer(io.get_executor(), 10ms, [&] { ++cancelled; });
    stopped.cancel();
    {
        // The handle dies at the end of this block, before the loop has run at all, and that alone
        // must cancel the timer.
        auto gone = set_timer(io.get_executor(), 10ms, [&] { ++dropped; });
    }
    EXPECT_TRUE(once.active());
    run_for(100ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(once.active());
    EXPECT_EQ(cancelled + dropped, 0);
}

TEST_F(TimersTest, IntervalRepeatsUntilItCancelsItself) {
    int ticks = 0;
    // Declared apart from its assignment so that the callback can capture it by reference and
    // cancel it from inside the third tick. At 5ms the 150ms run has room for many more ticks, so
    // a count of 3 shows that the cancel took hold.
    Timer interval;
    interval = set_interval(io.get_executor(), 5ms, [&] {
        if (++ticks == 3)
            interval.cancel();
    });
    run_for(150ms);
    EXPECT_EQ(ticks, 3);
}

TEST_F(TimersTest, ThrowingCallbackDoesNotStopTheLoop) {
    int after = 0;
    auto bad = set_timer(io.get_executor(), 1ms, [] { throw std::runtime_error("boom"); });
    // Due after the throwing timer, so it can only count if the loop went on past the exception.
    auto good = set_timer(io.get_executor(), 5ms, [&] { ++after; });
    EXPECT_NO_THROW(run_for(50ms));
    EXPECT_EQ(after, 1);
}

TEST_F(TimersTest, ToastsExpireAfterTheirTimeOut) {
    int redraws = 0;
    Toasts toasts(io.get_executor(), [&] { ++redraws; });
    toasts.notify("Backend configuration validation failed, please check and modify",
                  Severity::error, "Configuration Error", 30ms);
    // Its 10s outlast the 100ms run below, so only the 30ms toast may expire.
    const auto kept = toasts.notify("部署成功完成！", Severity::information, {}, 10s);
    ASSERT_EQ(toasts.visible().size(), 2u);
    const auto shown = draw(toasts.overlay(ftxui::text("screen")), 60, 8);
    EXPECT_NE(shown.find("Configuration Error"), std::string::npos) << shown;
    EXPECT_NE(shown.find("部署成功完成！"), std::string::npos) << shown;
    // Searching backwards from position 0 can match only there, so this checks that the drawing
    // still starts with the content under the toasts.
    EXPECT_EQ(shown.rfind("screen", 0), 0u) << shown;

    run_for(100ms);
    const auto left = toasts.visible();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, kept);
    EXPECT_EQ(redraws, 3);  // two shown, one gone
    toasts.dismiss(kept);
    EXPECT_TRUE(toasts.visible().empty());
}

TEST(RefreshQueue, RunsQueuedCallsAfterTheNextFrameOnly) {
    RefreshQueue queue;
    std::vector<int> ran;
    queue.after_refresh([&] {
        ran.push_back(1);
        // Queued while the first frame's calls are running, so it has to wait for the second frame
        // instead of joining the current round.
        queue.after_refresh([&] { ran.push_back(2); });
    });
    queue.frame_drawn();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    queue.frame_drawn();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_TRUE(queue.empty());
}

TEST(RedrawRequest, CoalescesRequestsUntilAFrameIsDrawn) {
    int posted = 0;
    RedrawRequest redraw([&] { ++posted; });
    redraw.request();
    redraw.request();
    redraw.request();
    EXPECT_EQ(posted, 1);
    // Until this call further requests post nothing; after it the next one posts again.
    redraw.acknowledge();
    redraw.request();
    EXPECT_EQ(posted, 2);
}

}  // namespace
}  // namespace tavik::app::ui
