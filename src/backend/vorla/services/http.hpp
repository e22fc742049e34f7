#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "log/manager.hpp"
#include "runtime/http/client.hpp"

namespace tavik::vorla {

namespace http = runtime::http;
using Json = nlohmann::ordered_json;

// The agent service's address, bearer token and the one pooled connection
// that every manager of a client shares.
class VorlaHttpManager {
  public:
    VorlaHttpManager(boost::asio::any_io_executor executor, std::string base_url,
                     std::string auth_token = {});
    VorlaHttpManager(const VorlaHttpManager&) = delete;
    VorlaHttpManager& operator=(const VorlaHttpManager&) = delete;

    const std::string& base_url() const { return base_url_; }
    const std::string& auth_token() const { return auth_token_; }
    // The pooled client's default headers carry the token, so a new token
    // needs a new pool; the old one lives on while a running stream holds it.
    void set_auth_token(std::string token);

    // Host, and port when the base URL names one.
    std::string get_host_header() const;

    // Created on first use, and again after close(); shared so that an answer
    // stream keeps its connection when the pool is replaced under it.
    std::shared_ptr<http::HttpClient> get_client();
    bool has_open_client() const { return client_ && !client_->closed(); }

    // Host and Authorization, then `extra`, which overrides both.
    http::Headers build_headers(const http::Headers& extra = {}) const;

    // `path` resolved against the base URL like a relative reference, so a
    // path in the base URL is replaced. Throws TransportError for a base URL
    // that cannot be parsed.
    std::string url(std::string_view path) const;

    // A call to `path` carrying build_headers(extra), answered with one
    // document: a long pause in its answer fails it.
    http::Request request(std::string method, std::string_view path,
                          const http::Headers& extra = {}) const;
    // A request whose answer is the event stream: the service may think for
    // a long time between events, so its reading has no limit.
    http::Request stream_request(std::string method, std::string_view path) const;

    void close();

  private:
    boost::asio::any_io_executor executor_;
    std::string base_url_;
    std::string auth_token_;
    std::shared_ptr<http::HttpClient> client_;
    log::Logger logger_;
};

// `value` percent-encoded so that it stays one path segment whatever it holds.
std::string path_segment(std::string_view value);

// `value` serialised with non-ASCII characters as they are; broken UTF-8 in
// a caller's text is replaced rather than failing the request.
std::string json_text(const Json& value);

// The body as JSON, or nothing when it is not JSON.
std::optional<Json> parse_json(std::string_view body);

double seconds_since(std::chrono::steady_clock::time_point start);

// For a call that answers any failure with an empty result; call it from a
// catch-all handler. A cancellation goes on (is rethrown); anything else is
// logged, with an API log line of status 500.
void log_call_failure(const log::Logger& logger, std::string_view what, std::string_view method,
                      std::string_view url, std::chrono::steady_clock::time_point start);

}  // namespace tavik::vorla
