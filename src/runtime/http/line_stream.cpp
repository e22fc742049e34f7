/*
 * Hands out the lines of an arriving answer one at a time from the batch at hand, and awaits the
 * next batch when that one is used up. next() is built on fill() and try_next_view(), and
 * raise_for_status() on next(), so they share one reading position.
 */
#include "runtime/http/line_stream.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace tavik::runtime::http {

LineStream::LineStream(int status, Headers headers, Stream<Batch> batches,
                       std::shared_ptr<SpareBatches> spares, std::size_t max_error_body_bytes)
    : status_(status),
      headers_(std::move(headers)),
      batches_(std::move(batches)),
      spares_(std::move(spares)),
      max_error_body_bytes_(max_error_body_bytes) {}

boost::asio::awaitable<bool> LineStream::fill() {
    std::optional<Batch> batch;
    // Empty batches are skipped so that true means at least one line is there; next() dereferences
    // the view without checking.
    do {
        batch = co_await batches_.next();
        if (!batch)
            co_return false;
    } while (batch->empty());
    // The used batch goes back for reuse, which is why earlier views into it end here.
    if (spares_)
        spares_->give(std::move(batch_));
    batch_ = std::move(*batch);
    index_ = 0;
    co_return true;
}

boost::asio::awaitable<std::optional<std::string>> LineStream::next() {
    if (index_ == batch_.size()) {
        // Not folded into one condition: g++ 12 miscompiles a co_await
        // inside a short-circuit operator.
        bool more = co_await fill();
        if (!more)
            co_return std::nullopt;
    }
    co_return std::string(*try_next_view());
}

boost::asio::awaitable<void> LineStream::raise_for_status() {
    if (status_ < 400)
        co_return;
    std::string body;
    bool first = true;
    while (auto line = co_await next()) {
        // A flag rather than body.empty(): an empty first line still needs a separator after it.
        if (!first)
            body += '\n';
        body += *line;
        first = false;
        if (body.size() >= max_error_body_bytes_) {
            // Enough to tell the user what went wrong; the rest is not read.
            body.resize(max_error_body_bytes_);
            close();
            break;
        }
    }
    http::raise_for_status(status_, body);
}

}  // namespace tavik::runtime::http
