#include "runtime/http/client.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "runtime/http/multi_driver.hpp"
#include "runtime/http/transfer.hpp"
#include "runtime/http/url.hpp"

namespace tavik::runtime::http {

namespace {

// A variable set to an empty string counts as unset. The value is copied because a later change to
// the environment may invalidate getenv's pointer.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

// A line break in a field would let a value smuggle in fields or a request
// of its own.
void check_header(const std::string& name, const std::string& value) {
    auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    // NUL needs its own search: the character list is a C string and would end at an embedded NUL.
    bool name_ok = !name.empty() && name.find_first_of(":; \t\r\n") == std::string::npos &&
                   name.find('\0') == std::string::npos;
    if (!name_ok || std::any_of(value.begin(), value.end(), bad)) {
        throw std::invalid_argument("invalid HTTP header field '" + name + "'");
    }
}

}  // namespace

HttpClient::HttpClient(boost::asio::any_io_executor executor, ClientOptions options)
    : options_(std::move(options)),
      ca_file_(environment("SSL_CERT_FILE")),
      ca_dir_(environment("SSL_CERT_DIR")),
      driver_(
          std::make_shared<MultiDriver>(std::move(executor), options_.max_connections_per_host)) {}

// Pending socket handlers share ownership of the driver, so dropping driver_ alone would not
// reliably end the transfers here.
HttpClient::~HttpClient() {
    close();
}

void HttpClient::close() {
    driver_->close();
}

bool HttpClient::closed() const {
    return driver_->closed();
}

std::shared_ptr<Transfer> HttpClient::start(Request request, bool lines) {
    PreparedRequest prepared;
    if (options_.base_url.empty() && request.query.empty() &&
        options_.max_connections_per_host == 0) {
        // A complete URL with nothing to add goes to curl as given: curl
        // checks it when the transfer starts, and a pass of our own would
        // parse every request twice.
        prepared.url = std::move(request.url);
    } else {
        auto resolved = resolve_url(options_.base_url, request.url, request.query);
        prepared.url = std::move(resolved.url);
        prepared.host_key = std::move(resolved.host_key);
    }
    prepared.method = std::move(request.method);
    prepared.body = std::move(request.body);
    prepared.headers = options_.default_headers;
    for (auto& [name, value] : request.headers)
        set_header(prepared.headers, name, value);
    for (const auto& [name, value] : prepared.headers)
        check_header(name, value);
    prepared.timeouts = request.timeouts.value_or(options_.timeouts);
    prepared.verify_tls = options_.verify_tls;
    prepared.ca_file = ca_file_;
    prepared.ca_dir = ca_dir_;
    prepared.max_line_bytes = options_.max_line_bytes;
    prepared.max_body_bytes = options_.max_body_bytes;
    prepared.max_stream_bytes = options_.max_stream_bytes;
    prepared.max_error_body_bytes = options_.max_error_body_bytes;
    auto transfer = std::make_shared<Transfer>(
        driver_, std::move(prepared), lines ? Transfer::Mode::lines : Transfer::Mode::whole_body);
    transfer->start();
    return transfer;
}

boost::asio::awaitable<Response> HttpClient::send(Request request) {
    auto transfer = start(std::move(request), false);
    while (!transfer->finished())
        co_await transfer->wait();
    if (auto error = transfer->error())
        std::rethrow_exception(error);
    co_return Response{transfer->status(), transfer->headers(), transfer->take_body()};
}

boost::asio::awaitable<LineStream> HttpClient::stream(Request request) {
    auto transfer = start(std::move(request), true);
    while (!transfer->headers_done() && !transfer->finished())
        co_await transfer->wait();
    if (!transfer->headers_done()) {
        if (auto error = transfer->error())
            std::rethrow_exception(error);
        throw TransportError(TransportErrorKind::broken, "the answer ended before its headers");
    }
    auto producer =
        [transfer](StreamWriter<LineStream::Batch>& out) -> boost::asio::awaitable<void> {
        for (;;) {
            // Lines at hand are handed over before the end or an error is looked at, so a broken
            // answer still delivers what arrived.
            if (transfer->has_lines()) {
                co_await out.write(transfer->take_lines());
            } else if (transfer->finished()) {
                if (auto error = transfer->error())
                    std::rethrow_exception(error);
                co_return;
            } else {
                co_await transfer->wait();
            }
        }
    };
    // A few batches in flight are enough to keep curl reading while the
    // consumer works; beyond that curl pauses the socket.
    constexpr std::size_t BATCHES_IN_FLIGHT = 4;
    auto batches = Stream<LineStream::Batch>::start(co_await boost::asio::this_coro::executor,
                                                    std::move(producer), BATCHES_IN_FLIGHT);
    co_return LineStream(transfer->status(), transfer->headers(), std::move(batches),
                         transfer->spare_batches(), options_.max_error_body_bytes);
}

}  // namespace tavik::runtime::http
