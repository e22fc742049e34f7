#pragma once

#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "runtime/http/client.hpp"

namespace tavik::backend {

// The connection to one OpenAI-compatible endpoint: its base URL, key and
// certificate rule over one pool of connections. An error status throws
// EndpointStatusError; transport failures stay TransportError so callers can
// tell a time-out from a refused connection.
class OpenAIEndpoint {
  public:
    OpenAIEndpoint(boost::asio::any_io_executor executor, std::string base_url,
                   const std::string& api_key, bool verify_tls, runtime::http::Timeouts timeouts);

    // The base URL with `path` appended. Servers are configured both with and
    // without a trailing slash, so the two are joined by exactly one.
    std::string url(std::string_view path) const;
    const std::string& base_url() const { return base_url_; }

    // Posts `body` and returns the answer's JSON. A body that is not JSON
    // throws nlohmann::json::parse_error.
    boost::asio::awaitable<nlohmann::json> post(std::string_view path, const nlohmann::json& body);
    boost::asio::awaitable<nlohmann::json> get(std::string_view path);
    // Posts `body` and returns once the answer's status is in and good.
    // Whatever type the answer declares, its body is read as an event
    // stream; the reader judges the body (EventStreamCheck).
    boost::asio::awaitable<runtime::http::LineStream> stream(std::string_view path,
                                                             const nlohmann::json& body);

    void close() { http_.close(); }

  private:
    boost::asio::awaitable<nlohmann::json> send(runtime::http::Request request);

    std::string base_url_;
    runtime::http::HttpClient http_;
};

// Joins `base` and `path` with exactly one slash between them.
std::string join_url(std::string_view base, std::string_view path);

}  // namespace tavik::backend
