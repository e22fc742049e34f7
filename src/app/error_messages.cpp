/*
 * Turns an exception that ended a request into one translated sentence for the user.
 * describe_error rethrows the exception to learn its type, then hands its text and an ErrorKind to
 * format_error_message, which searches the lower-cased text for known fragments. A status error
 * takes one more step: the table's sentence is wrapped with the status number and, when there is
 * one, the server's reason. The functions keep no state between calls apart from the constant
 * table.
 */
#include "app/error_messages.hpp"

#include <array>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>

#include "backend/endpoint_error.hpp"
#include "backend/vorla/exceptions.hpp"
#include "i18n/manager.hpp"
#include "runtime/http/errors.hpp"

namespace tavik::app {
namespace {

// Patterns must be written in lower case, because the text is lower-cased before the search and
// the comparison itself is exact. The views point at string literals, so they stay valid for the
// life of the program.
struct Row {
    std::string_view message;
    std::vector<std::string_view> patterns;
};

// Tested in order; the first row with a matching pattern wins.
const std::array<Row, 6>& rows() {
    // Narrow rows stand before broad ones. "Connection reset by peer" matches "connection reset"
    // in the first row; if the third row came earlier, its "connection" would take it.
    static const std::array<Row, 6> table = {{
        {N_("Network connection interrupted, please check network and try again"),
         {"remoteprotocolerror", "server disconnected", "peer closed connection",
          "connection reset", "connection refused", "broken pipe"}},
        {N_("Request timeout, please try again later"), {"timeout", "timed out"}},
        {N_("Network connection error, please check network and try again"),
         {"network", "connection", "unreachable", "resolve", "dns", "httperror", "requestserror"}},
        {N_("Server response error, please try again later"), {"http", "status", "response"}},
        {N_("Data format error, please try again later"),
         {"json", "decode", "parse", "invalid", "malformed"}},
        {N_("Authentication failed, please check configuration"),
         {"auth", "unauthorized", "forbidden", "token"}},
    }};
    return table;
}

bool contains(std::string_view text, std::string_view pattern) {
    return text.find(pattern) != std::string_view::npos;
}

constexpr int HTTP_TOO_MANY_REQUESTS = 429;

// "<table message> (HTTP 401: Invalid API key provided)".
std::string status_error_message(const runtime::http::HttpStatusError& error) {
    const std::string message = format_error_message(error.what(), ErrorKind::http_status);
    std::optional<std::string> reason;
    // An EndpointStatusError supplies its own reason; for other status errors the reason is looked
    // for in the response body.
    if (const auto* endpoint = dynamic_cast<const backend::EndpointStatusError*>(&error))
        reason = endpoint->server_message();
    else
        reason = backend::server_error_message(error.body());
    const int status = error.status();
    if (status == HTTP_TOO_MANY_REQUESTS) {
        return reason ? _("{message} (HTTP {status}, rate limited: {reason})",
                          {{"message", message}, {"status", status}, {"reason", *reason}})
                      : _("{message} (HTTP {status}, rate limited)",
                          {{"message", message}, {"status", status}});
    }
    return reason ? _("{message} (HTTP {status}: {reason})",
                      {{"message", message}, {"status", status}, {"reason", *reason}})
                  : _("{message} (HTTP {status})", {{"message", message}, {"status", status}});
}

}  // namespace

std::string format_error_message(std::string_view error_text, ErrorKind kind,
                                 std::optional<int> api_status, std::string_view api_message) {
    if (api_status) {
        // 500 is tested first because it also satisfies the next test: 500 reads "Server error",
        // 503 "Request failed". A status below 400 falls through to the table.
        if (*api_status == 500)
            return _("Server error: {message}", {{"message", api_message}});
        if (*api_status >= 400)
            return _("Request failed: {message}", {{"message", api_message}});
    }
    // Already says, in the user's language, what the server sent instead.
    if (kind == ErrorKind::unexpected_answer)
        return std::string(error_text);
    const std::string lower = boost::algorithm::to_lower_copy(std::string(error_text));
    for (const auto& row : rows()) {
        for (auto pattern : row.patterns) {
            if (contains(lower, pattern))
                return _(row.message);
        }
    }
    // Unlike the last fallback, this one leaves the raw text out; status_error_message adds the
    // number and reason itself.
    if (kind == ErrorKind::http_status)
        return _("Server response error, please try again later");
    return _("Error processing command: {error}", {{"error", error_text}});
}

std::string describe_error(const std::exception_ptr& error) {
    namespace http = runtime::http;
    // The pointer must hold an exception, since rethrowing a null one is undefined. Handlers run
    // from specific to general, as the first that fits takes the exception.
    try {
        std::rethrow_exception(error);
    } catch (const vorla::VorlaAPIError& e) {
        return format_error_message(e.what(), ErrorKind::other, e.status_code(), e.message());
    } catch (const http::HttpStatusError& e) {
        return status_error_message(e);
    } catch (const http::UnexpectedAnswerError& e) {
        return format_error_message(e.what(), ErrorKind::unexpected_answer);
    } catch (const http::TransportError& e) {
        // Says itself why the answer was stopped.
        if (e.kind() == http::TransportErrorKind::too_large)
            return e.what();
        return format_error_message(e.what(), ErrorKind::other);
    } catch (const std::exception& e) {
        return format_error_message(e.what(), ErrorKind::other);
    } catch (...) {
        // Matches no pattern, so the user reads "Error processing command: unknown error".
        return format_error_message("unknown error", ErrorKind::other);
    }
}

}  // namespace tavik::app
