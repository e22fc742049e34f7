#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/http/line_splitter.hpp"
#include "runtime/http/message.hpp"
#include "runtime/stream.hpp"

namespace tavik::runtime::http {

// The lines of an answer that is still arriving. The bytes of a line are
// passed on as received (no text decoding). Dropping the stream ends the
// transfer at once.
class LineStream {
  public:
    using Batch = LineBatch;

    LineStream(int status, Headers headers, Stream<Batch> batches,
               std::shared_ptr<SpareBatches> spares = nullptr,
               std::size_t max_error_body_bytes = DEFAULT_MAX_ERROR_BODY_BYTES);

    int status() const { return status_; }
    const Headers& headers() const { return headers_; }
    std::optional<std::string> header(std::string_view name) const {
        return find_header(headers_, name);
    }

    // The next line, or nothing at the end of the answer. Throws
    // TransportError when the answer broke off (after every line that did
    // arrive) and operation_aborted when the awaiting coroutine is cancelled.
    boost::asio::awaitable<std::optional<std::string>> next();

    // The fast way through a long answer, with no allocation or suspension
    // per line: take the lines at hand with try_next_view() (each view is
    // valid until the next call on this stream), and when it has none,
    // co_await fill() for more; fill() is false at the end of the answer and
    // throws as next() does.
    std::optional<std::string_view> try_next_view() {
        if (index_ == batch_.size())
            return std::nullopt;
        return batch_.line(index_++);
    }
    boost::asio::awaitable<bool> fill();
    // For a status of 400 or above: reads the rest of the answer, at most
    // the client's max_error_body_bytes of it, and throws HttpStatusError
    // with it as the body (lines joined by LF).
    boost::asio::awaitable<void> raise_for_status();
    // Ends the transfer; next() then reports the end.
    void close() { batches_.stop(); }

  private:
    int status_;
    Headers headers_;
    Stream<Batch> batches_;
    Batch batch_;
    std::size_t index_ = 0;
    std::shared_ptr<SpareBatches> spares_;
    std::size_t max_error_body_bytes_;
};

}  // namespace tavik::runtime::http
