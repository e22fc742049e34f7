#pragma once

// The one "asynchronous stream of items" of the program. A producer coroutine
// writes items; the consumer pulls them with `next()`. Items pass through a
// small bounded buffer, so a slow consumer holds the producer back
// (back-pressure) while a fast one pays no suspension per item. Destroying the
// stream, or cancelling the consumer, cancels the producer and whatever it is
// awaiting (an HTTP transfer, a child process).

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tavik::runtime {

namespace asio = boost::asio;
using boost::system::error_code;

inline constexpr std::size_t DEFAULT_STREAM_BUFFER = 64;

template <class T>
class Stream;

template <class T>
class StreamWriter;

namespace detail {

template <class T>
struct StreamState {
    using Channel = asio::experimental::channel<void(error_code, std::optional<T>)>;
    StreamState(asio::any_io_executor ex, std::size_t capacity)
        : channel(ex, capacity), producer_done(ex, asio::steady_timer::time_point::max()) {}
    Channel channel;
    asio::cancellation_signal cancel_producer;
    asio::steady_timer producer_done;  // cancelled when the producer has finished
    bool producer_finished = false;
    std::exception_ptr error;  // what ended the producer, rethrown to the consumer
    bool ended = false;        // the consumer has seen the end
};

}  // namespace detail

// The producer's end. `write` completes once the item is buffered or taken.
template <class T>
class StreamWriter {
  public:
    explicit StreamWriter(std::shared_ptr<detail::StreamState<T>> state)
        : state_(std::move(state)) {}

    asio::awaitable<void> write(T item) {
        // Boxed once: a temporary built in the try_send call would take the
        // item even when the buffer is full, and the wait below would then
        // send what is left of it.
        std::optional<T> boxed(std::move(item));
        if (state_->channel.try_send(error_code{}, std::move(boxed)))
            co_return;
        // try_send leaves its arguments untouched when it fails.
        co_await state_->channel.async_send(error_code{}, std::move(boxed), asio::use_awaitable);
    }

  private:
    std::shared_ptr<detail::StreamState<T>> state_;
};

template <class T>
class Stream {
  public:
    Stream() = default;
    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream&& other) noexcept {
        if (this != &other) {
            stop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { stop(); }

    // Starts `producer(writer)` on `ex`. `producer` is a callable returning
    // awaitable<void>; an exception it throws reaches the consumer's `next()`.
    template <class Producer>
    static Stream start(asio::any_io_executor ex, Producer producer,
                        std::size_t capacity = DEFAULT_STREAM_BUFFER) {
        auto state = std::make_shared<detail::StreamState<T>>(ex, capacity);
        asio::co_spawn(
            ex,
            [state, producer = std::move(producer)]() mutable -> asio::awaitable<void> {
                try {
                    StreamWriter<T> writer(state);
                    co_await producer(writer);
                } catch (...) {
                    state->error = std::current_exception();
                }
                state->producer_finished = true;
                state->producer_done.cancel();
                // End marker. Fails harmlessly when the consumer has gone.
                try {
                    if (!state->channel.try_send(error_code{}, std::nullopt)) {
                        co_await state->channel.async_send(error_code{}, std::nullopt,
                                                           asio::as_tuple(asio::use_awaitable));
                    }
                } catch (...) {
                }
            },
            asio::bind_cancellation_slot(state->cancel_producer.slot(), asio::detached));
        Stream stream;
        stream.state_ = std::move(state);
        return stream;
    }

    // The next item, or nothing at the end. Rethrows the producer's error.
    // Cancelling the awaiting coroutine cancels the producer, waits until it
    // has cleaned up (a child process terminated, a history repaired), and
    // then throws operation_aborted, so the cancellation arrives last.
    asio::awaitable<std::optional<T>> next() {
        if (!state_ || state_->ended)
            co_return std::nullopt;
        std::optional<std::optional<T>> taken;
        state_->channel.try_receive([&](error_code ec, std::optional<T> item) {
            if (!ec)
                taken.emplace(std::move(item));
        });
        if (!taken) {
            auto [ec, item] =
                co_await state_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                // Awaiting anything in a cancelled coroutine throws at once,
                // so go deaf to cancellation while the producer finishes.
                co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
                co_await finish_producer();
                co_await asio::this_coro::reset_cancellation_state();
                throw boost::system::system_error(asio::error::operation_aborted);
            }
            taken.emplace(std::move(item));
        }
        if (*taken)
            co_return std::move(**taken);
        state_->ended = true;
        if (state_->error)
            std::rethrow_exception(std::exchange(state_->error, nullptr));
        co_return std::nullopt;
    }

    bool valid() const { return static_cast<bool>(state_); }

    // Wakes a consumer waiting in next() as if it had been cancelled: the
    // producer is cancelled, and next() throws operation_aborted once it has
    // finished. For a watchdog that gives up on a silent producer.
    void cancel_waiting() {
        if (state_)
            state_->channel.cancel();
    }

    // Ends the stream early: the producer is cancelled and its writes fail.
    void stop() {
        if (!state_)
            return;
        // A finished producer may still be inside co_spawn's epilogue, which
        // awaits once more and would throw out of the event loop if cancelled;
        // its end marker, if still waiting for room, fails through the channel.
        if (!state_->producer_finished)
            state_->cancel_producer.emit(asio::cancellation_type::all);
        state_->channel.cancel();
        state_->channel.close();
        state_.reset();
    }

  private:
    // Cancels the producer and waits until it has finished.
    asio::awaitable<void> finish_producer() {
        auto state = state_;
        state->cancel_producer.emit(asio::cancellation_type::all);
        if (!state->producer_finished) {
            co_await state->producer_done.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }

    std::shared_ptr<detail::StreamState<T>> state_;
};

}  // namespace tavik::runtime
