/*
 * Sends JSON requests to one endpoint and reports error statuses as EndpointStatusError. post()
 * and get() meet in send(), which reads and parses the whole answer, while stream() hands back the
 * open LineStream once the status is checked and leaves the body to its caller. Each address is
 * built from the stored base URL by join_url().
 */
#include "backend/openai_endpoint.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "backend/endpoint_error.hpp"

namespace tavik::backend {

namespace asio = boost::asio;
namespace http = runtime::http;

namespace {

http::ClientOptions options_for(const std::string& api_key, bool verify_tls,
                                http::Timeouts timeouts) {
    http::ClientOptions options;
    options.verify_tls = verify_tls;
    options.timeouts = timeouts;
    // Without a key no Authorization header is sent at all, rather than one with an empty token.
    if (!api_key.empty())
        options.default_headers.emplace_back("Authorization", "Bearer " + api_key);
    return options;
}

}  // namespace

std::string join_url(std::string_view base, std::string_view path) {
    // Strips repeated slashes too: "v1//" and "/models" give "v1/models". An empty path still
    // leaves the slash, as in "v1/".
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    std::string joined(base);
    joined += '/';
    joined += path;
    return joined;
}

OpenAIEndpoint::OpenAIEndpoint(asio::any_io_executor executor, std::string base_url,
                               const std::string& api_key, bool verify_tls, http::Timeouts timeouts)
    : base_url_(std::move(base_url)),
      http_(std::move(executor), options_for(api_key, verify_tls, timeouts)) {}

std::string OpenAIEndpoint::url(std::string_view path) const {
    return join_url(base_url_, path);
}

asio::awaitable<nlohmann::json> OpenAIEndpoint::post(std::string_view path,
                                                     const nlohmann::json& body) {
    auto request = http::Request::post(url(path));
    request.json(body);
    co_return co_await send(std::move(request));
}

asio::awaitable<nlohmann::json> OpenAIEndpoint::get(std::string_view path) {
    co_return co_await send(http::Request::get(url(path)));
}

asio::awaitable<nlohmann::json> OpenAIEndpoint::send(http::Request request) {
    request.headers.emplace_back("Accept", "application/json");
    auto response = co_await http_.send(std::move(request));
    // Checked before parsing, because the body of an error need not be JSON.
    if (response.status >= 400)
        throw EndpointStatusError(response.status, std::move(response.body));
    co_return response.json();
}

asio::awaitable<http::LineStream> OpenAIEndpoint::stream(std::string_view path,
                                                         const nlohmann::json& body) {
    auto request = http::Request::post(url(path));
    request.json(body);
    request.headers.emplace_back("Accept", "text/event-stream");
    auto lines = co_await http_.stream(std::move(request));
    try {
        co_await lines.raise_for_status();
    } catch (const http::HttpStatusError& e) {
        // Rethrown as the type that send() throws, so callers handle one kind of status error for
        // both ways of asking.
        throw EndpointStatusError(e.status(), e.body());
    }
    http::expect_no_redirect(lines.status(), lines.header("Location").value_or(""));
    co_return lines;
}

}  // namespace tavik::backend
