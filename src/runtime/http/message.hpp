#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::runtime::http {

// Header fields in the order they were given or received. Names compare
// without regard to case.
using Headers = std::vector<std::pair<std::string, std::string>>;

bool same_header_name(std::string_view a, std::string_view b);
std::optional<std::string> find_header(const Headers& headers, std::string_view name);
// Replaces every field called `name` (any case) by one with `value`.
void set_header(Headers& headers, std::string name, std::string value);

using Duration = std::chrono::milliseconds;

// Each limit is optional; an absent one means the client waits forever.
struct Timeouts {
    std::optional<Duration> connect;  // name resolution, TCP and TLS set-up
    std::optional<Duration> write;    // longest pause while the request is being sent
    std::optional<Duration> pool;     // longest wait for a free connection
    std::optional<Duration> read;     // longest pause between bytes of the answer
    // When the whole exchange must have ended, however steadily it
    // progresses: a server that sends a byte every few seconds passes every
    // limit above for ever.
    std::optional<std::chrono::steady_clock::time_point> deadline;

    // The same limit for all four pauses, and no deadline.
    static Timeouts all(Duration limit) { return {limit, limit, limit, limit, std::nullopt}; }
    // The same limit for all four pauses and for the whole exchange,
    // counted from now.
    static Timeouts within(Duration limit) {
        return {limit, limit, limit, limit, std::chrono::steady_clock::now() + limit};
    }
};

inline constexpr std::size_t DEFAULT_MAX_LINE_BYTES = 1024 * 1024;
inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 64 * 1024 * 1024;
inline constexpr std::size_t DEFAULT_MAX_ERROR_BODY_BYTES = 64 * 1024;

struct ClientOptions {
    // Request URLs are resolved against this one like relative references,
    // so "/api/chat" keeps only the scheme and authority of the base.
    std::string base_url;
    Headers default_headers;
    Timeouts timeouts;
    bool verify_tls = true;
    // 0 = no cap. With a cap, further requests to the same host wait (at
    // most `timeouts.pool`) until one of the host's transfers ends.
    std::size_t max_connections_per_host = 0;
    // A streamed line longer than this fails the stream (TransportError,
    // kind malformed) instead of being buffered without limit.
    std::size_t max_line_bytes = DEFAULT_MAX_LINE_BYTES;
    // A whole body read into memory (send()) larger than this fails the
    // request (TransportError, kind malformed): a server cannot make us
    // take memory without limit.
    std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
    // A streamed answer (stream()) whose decoded bytes pass this fails
    // (TransportError, kind too_large): a small compressed body can inflate
    // to gigabytes of well-formed lines.
    std::size_t max_stream_bytes = DEFAULT_MAX_BODY_BYTES;
    // Of the body of an error status (4xx, 5xx) only this much is kept,
    // by send() and by LineStream::raise_for_status() (such an answer is
    // not split into lines, so one endless line is no failure of its own):
    // enough for any
    // message meant for people, and the answer still reports its status.
    std::size_t max_error_body_bytes = DEFAULT_MAX_ERROR_BODY_BYTES;
};

struct Request {
    std::string method = "GET";
    std::string url;
    // Appended to the URL's query, each name and value percent-encoded.
    std::vector<std::pair<std::string, std::string>> query;
    Headers headers;  // override the client's default headers of the same name
    std::optional<std::string> body;
    // Replaces the client's time-outs for this request only.
    std::optional<Timeouts> timeouts;

    static Request get(std::string url) { return Request{"GET", std::move(url)}; }
    static Request post(std::string url) { return Request{"POST", std::move(url)}; }

    // Sends `value` serialised, with a JSON content type unless one is set.
    Request& json(const nlohmann::json& value);
};

struct Response {
    int status = 0;
    Headers headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const {
        return find_header(headers, name);
    }
    // Parses the body; throws nlohmann::json::parse_error when it is not JSON.
    nlohmann::json json() const { return nlohmann::json::parse(body); }
    // Throws HttpStatusError for a status of 400 or above.
    void raise_for_status() const;
};

// Throws HttpStatusError when `status` is 400 or above.
void raise_for_status(int status, const std::string& body);

}  // namespace tavik::runtime::http
