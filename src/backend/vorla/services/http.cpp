#include "backend/vorla/services/http.hpp"

#include <stdexcept>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "runtime/http/url.hpp"
#include "runtime/task_set.hpp"

namespace tavik::vorla {

namespace urls = boost::urls;

namespace {

constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(30);
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(30);
constexpr auto POOL_TIMEOUT = std::chrono::seconds(30);
// A call answers with one document: a pause this long inside it is a
// service that hangs, not one that thinks.
constexpr auto CALL_READ_TIMEOUT = std::chrono::seconds(30);
// A tool's output can arrive as one event of several megabytes; the bound
// only keeps a broken stream from taking memory without limit.
constexpr std::size_t MAX_EVENT_BYTES = 16 * 1024 * 1024;

// Strips the whole run of slashes, so "host/a//" becomes "host/a"; a text of slashes alone ends up
// empty.
std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

}  // namespace

VorlaHttpManager::VorlaHttpManager(boost::asio::any_io_executor executor, std::string base_url,
                                   std::string auth_token)
    : executor_(std::move(executor)),
      base_url_(without_trailing_slashes(std::move(base_url))),
      auth_token_(std::move(auth_token)),
      logger_(log::get_logger("tavik.backend.vorla.services.http")) {}

// Requests built before this call keep the Authorization header they were given; only later
// build_headers() calls see the new token.
void VorlaHttpManager::set_auth_token(std::string token) {
    auth_token_ = std::move(token);
    client_.reset();
}

// An address that does not parse gives an empty text instead of an error, and build_headers() then
// leaves Host out. The failure itself surfaces in url().
std::string VorlaHttpManager::get_host_header() const {
    auto parsed = urls::parse_uri(base_url_);
    if (!parsed)
        return {};
    return std::string(parsed->encoded_host_and_port());
}

std::shared_ptr<http::HttpClient> VorlaHttpManager::get_client() {
    if (has_open_client())
        return client_;
    // Requests come with complete URLs (see url()), so the client has no
    // base to resolve them against again.
    http::ClientOptions options;
    options.default_headers = {
        {"Accept", "text/event-stream"},
        {"Accept-Encoding", "gzip, deflate, br"},
        {"Connection", "keep-alive"},
        {"Content-Type", "application/json; charset=UTF-8"},
    };
    // Without a token the header is left out, not sent as a bare "Bearer ".
    if (!auth_token_.empty())
        options.default_headers.emplace_back("Authorization", "Bearer " + auth_token_);
    // No read limit: the service may think for a long time between events,
    // and the interface watches for inactivity itself.
    options.timeouts = {CONNECT_TIMEOUT, WRITE_TIMEOUT, POOL_TIMEOUT, std::nullopt};
    options.verify_tls = true;
    options.max_line_bytes = MAX_EVENT_BYTES;
    client_ = std::make_shared<http::HttpClient>(executor_, std::move(options));
    return client_;
}

http::Headers VorlaHttpManager::build_headers(const http::Headers& extra) const {
    http::Headers headers;
    if (auto host = get_host_header(); !host.empty())
        headers.emplace_back("Host", std::move(host));
    if (!auth_token_.empty())
        headers.emplace_back("Authorization", "Bearer " + auth_token_);
    // set_header instead of emplace_back, so that an extra Authorization replaces the one added
    // above and does not stand beside it.
    for (const auto& [name, value] : extra)
        http::set_header(headers, name, value);
    return headers;
}

std::string VorlaHttpManager::url(std::string_view path) const {
    try {
        // resolve_url reports a bad address as std::invalid_argument. Turned into a
        // TransportError, it reaches the handlers that callers already have for a failed
        // connection.
        return http::resolve_url(base_url_, std::string(path), {}).url;
    } catch (const std::invalid_argument& e) {
        throw http::TransportError(http::TransportErrorKind::other, e.what());
    }
}

http::Request VorlaHttpManager::request(std::string method, std::string_view path,
                                        const http::Headers& extra) const {
    http::Request request{std::move(method), url(path)};
    request.headers = build_headers(extra);
    request.timeouts = http::Timeouts{CONNECT_TIMEOUT, WRITE_TIMEOUT, POOL_TIMEOUT,
                                      CALL_READ_TIMEOUT, std::nullopt};
    return request;
}

http::Request VorlaHttpManager::stream_request(std::string method, std::string_view path) const {
    http::Request request = this->request(std::move(method), path);
    // The pool's limits: no read limit for an answer stream.
    request.timeouts.reset();
    return request;
}

void VorlaHttpManager::close() {
    // The closed client stays in client_; has_open_client() then turns false, which makes a second
    // close() do nothing and get_client() build a new one.
    if (!has_open_client())
        return;
    client_->close();
    logger_->info("HTTP 客户端已关闭");
}

std::string path_segment(std::string_view value) {
    // With "/", "?" and "." encoded an id can never reach another endpoint:
    // resolution removes "." and ".." segments, but not "%2E%2E".
    static constexpr auto segment_chars = urls::pchars - urls::grammar::lut_chars('.');
    // For example "a/b.c" becomes "a%2Fb%2Ec".
    return urls::encode(value, segment_chars);
}

std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse_json(std::string_view body) {
    // The false turns parse exceptions off, so bad input comes back as a discarded value.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void log_call_failure(const log::Logger& logger, std::string_view what, std::string_view method,
                      std::string_view url, std::chrono::steady_clock::time_point start) {
    // The check comes first so that a cancelled call leaves no error in the log. The bare throw
    // needs an exception being handled; outside a handler it would end the program.
    if (runtime::is_cancellation(std::current_exception()))
        throw;
    log::log_exception(logger, what);
    log::log_api_request(logger, method, url, 500, seconds_since(start));
}

}  // namespace tavik::vorla
