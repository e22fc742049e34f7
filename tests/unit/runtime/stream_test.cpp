/*
 * Tests a stream that links a producer coroutine to a consumer: item order, a full buffer, a
 * thrown error, early destruction and cancellation. Each test starts a producer lambda on a fresh
 * io_context and pulls items with next(), which gives an empty value at the end. What the
 * coroutines see goes into locals of the test, and most checks on those locals wait until the loop
 * has run out of work.
 */
#include "runtime/stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavik::runtime {
namespace {

using namespace std::chrono_literals;

// Runs the coroutine made by body until the io_context has no work left, which includes producers
// that outlive the consumer. Since body is a by-value parameter, the lambda and its captures stay
// alive as long as the coroutine that uses them.
template <class F>
void run(F body) {
    asio::io_context io;
    std::exception_ptr failure;
    // co_spawn hands an exception that leaves the coroutine to this handler, or a null pointer on
    // success. Storing it lets the loop drain first; the rethrow then fails the test that called
    // run().
    asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure)
        std::rethrow_exception(failure);
}

TEST(Stream, DeliversItemsInOrderThenEnds) {
    std::vector<int> got;
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto stream = Stream<int>::start(
            ex,
            [](StreamWriter<int>& w) -> asio::awaitable<void> {
                for (int i = 0; i < 1000; ++i)
                    co_await w.write(i);
            },
            4);
        while (auto item = co_await stream.next())
            got.push_back(*item);
        // Asking again after the end must give another empty value, neither hang nor throw.
        EXPECT_FALSE(co_await stream.next());
    });
    // Has to be an ASSERT, since the loop below indexes up to 999 and would read past a shorter
    // vector.
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(got[i], i);
}

// Strings show what ints would hide: an item moved from or overwritten while its write is
// suspended would arrive empty or with the wrong number.
TEST(Stream, ItemsWrittenWhileTheBufferIsFullArriveWhole) {
    std::vector<std::string> got;
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto stream = Stream<std::string>::start(
            ex,
            [](StreamWriter<std::string>& w) -> asio::awaitable<void> {
                for (int i = 0; i < 50; ++i)
                    co_await w.write("item " + std::to_string(i));
            },
            1);
        asio::steady_timer pause(ex);
        while (auto item = co_await stream.next()) {
            got.push_back(*item);
            // A slow consumer: the producer finds the buffer full.
            pause.expires_after(1ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
    });
    ASSERT_EQ(got.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(got[i], "item " + std::to_string(i));
}

TEST(Stream, ProducerErrorReachesConsumerAfterItems) {
    std::vector<std::string> got;
    std::string error;
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto stream = Stream<std::string>::start(
            ex, [](StreamWriter<std::string>& w) -> asio::awaitable<void> {
                co_await w.write("a");
                // Thrown after "a" was written, so the error has to queue behind the item: the
                // first next() gives "a", the second throws.
                throw std::runtime_error("boom");
            });
        try {
            // This loop is expected to leave by the exception. If the stream merely ended, error
            // would stay empty and the last check would fail.
            while (auto item = co_await stream.next())
                got.push_back(*item);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    });
    EXPECT_EQ(got, std::vector<std::string>{"a"});
    EXPECT_EQ(error, "boom");
}

TEST(Stream, StoppingEarlyCancelsTheProducer) {
    bool producer_cancelled = false;
    run([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        {
            auto stream =
                Stream<int>::start(ex, [&](StreamWriter<int>& w) -> asio::awaitable<void> {
                    co_await w.write(1);
                    // An hour is far beyond the test's life, so only cancellation can end this
                    // wait in time.
                    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
                    try {
                        co_await timer.async_wait(asio::use_awaitable);
                    } catch (const boost::system::system_error&) {
                        producer_cancelled = true;
                        throw;
                    }
                });
            // Receiving the 1 shows that the producer is already running when the scope closes.
            EXPECT_EQ(*(co_await stream.next()), 1);
        }  // destroyed while the producer waits an hour
        // A destructor cannot co_await, so the producer's catch block may run only on a later turn
        // of the loop. This wait gives it that turn.
        asio::steady_timer settle(ex, 10ms);
        co_await settle.async_wait(asio::use_awaitable);
    });
    EXPECT_TRUE(producer_cancelled);
}

}  // namespace
}  // namespace tavik::runtime

namespace tavik::runtime {
namespace {

// The consumer learns of its cancellation only after the producer has
// finished cleaning up, however long that takes.
TEST(Stream, CancelledConsumerWaitsForTheProducerToCleanUp) {
    // The test drives its own loop because run() offers no place to bind a cancellation slot.
    asio::io_context io;
    std::vector<std::string> order;
    asio::cancellation_signal cancel_consumer;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            auto stream =
                Stream<int>::start(ex, [&](StreamWriter<int>& w) -> asio::awaitable<void> {
                    co_await w.write(1);
                    asio::steady_timer forever(co_await asio::this_coro::executor,
                                               std::chrono::hours(1));
                    try {
                        // The cancellation ends this wait, and the empty catch keeps the producer
                        // alive to do its cleanup.
                        co_await forever.async_wait(asio::use_awaitable);
                    } catch (const boost::system::system_error&) {
                    }
                    // Cleanup that itself waits, and must not be cut short.
                    co_await asio::this_coro::reset_cancellation_state();
                    // Without the reset above, the coroutine would still count as cancelled and
                    // its next co_await would throw at once, so "producer cleaned up" would never
                    // be recorded.
                    asio::steady_timer cleanup(co_await asio::this_coro::executor,
                                               std::chrono::milliseconds(50));
                    co_await cleanup.async_wait(asio::use_awaitable);
                    order.push_back("producer cleaned up");
                    throw boost::system::system_error(asio::error::operation_aborted);
                });
            co_await stream.next();
            try {
                // The producer writes nothing after the 1, so the consumer is suspended here when
                // the cancellation comes.
                co_await stream.next();
            } catch (const boost::system::system_error& e) {
                EXPECT_EQ(e.code(), asio::error::operation_aborted);
                order.push_back("consumer cancelled");
            }
        },
        asio::bind_cancellation_slot(cancel_consumer.slot(), asio::detached));
    asio::steady_timer trigger(io, std::chrono::milliseconds(20));
    // Fires at 20 ms, when both coroutines are waiting. The cleanup then takes 50 ms, so the
    // consumer should hear of it at about 70 ms; if it resumed straight away, the two entries
    // would be swapped.
    trigger.async_wait([&](auto) { cancel_consumer.emit(asio::cancellation_type::all); });
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"producer cleaned up", "consumer cancelled"}));
}

}  // namespace
}  // namespace tavik::runtime
