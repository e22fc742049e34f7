#include "runtime/http/line_stream.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/system/system_error.hpp>

namespace tavik::runtime::http {

LineStream::LineStream(int status, Headers headers, Stream<Batch> batches)
    : status_(status), headers_(std::move(headers)), batches_(std::move(batches)) {}

boost::asio::awaitable<std::optional<std::string>> LineStream::next() {
    while (index_ == batch_.size()) {
        std::optional<Batch> batch;
        try {
            batch = co_await batches_.next();
        } catch (const boost::system::system_error& e) {
            // The buffer reports its own cancellation code; callers expect
            // the usual one.
            if (e.code() == boost::asio::experimental::error::channel_cancelled) {
                throw boost::system::system_error(boost::asio::error::operation_aborted);
            }
            throw;
        }
        if (!batch)
            co_return std::nullopt;
        batch_ = std::move(*batch);
        index_ = 0;
    }
    co_return std::move(batch_[index_++]);
}

boost::asio::awaitable<void> LineStream::raise_for_status() {
    if (status_ < 400)
        co_return;
    std::string body;
    bool first = true;
    while (auto line = co_await next()) {
        if (!first)
            body += '\n';
        body += *line;
        first = false;
    }
    http::raise_for_status(status_, body);
}

}  // namespace tavik::runtime::http
