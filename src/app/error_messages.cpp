/*
 * Turns an error into one translated sentence for the user, going from the most specific source to
 * the least. A service status of 400 or more decides first, then an answer that already explains
 * itself, then a keyword search in the error text, and last a general sentence.
 */
#include "app/error_messages.hpp"

#include <array>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>

#include "i18n/manager.hpp"

namespace tavik::app {
namespace {

struct Row {
    std::string_view message;
    std::vector<std::string_view> patterns;
};

// Tested in order; the first row with a matching pattern wins.
const std::array<Row, 6>& rows() {
    // Order matters because later rows hold broader words: "Connection timed out" has no pattern
    // in the first row, matches "timed out" in the second, and so never reaches "connection" in
    // the third. N_ only marks the texts; they are translated on return.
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

}  // namespace

std::string format_error_message(std::string_view error_text, ErrorKind kind,
                                 std::optional<int> api_status, std::string_view api_message) {
    // 500 has its own wording, while 404 or 503 gives "Request failed". A status below 400 falls
    // through to the checks below.
    if (api_status) {
        if (*api_status == 500)
            return _("Server error: {message}", {{"message", api_message}});
        if (*api_status >= 400)
            return _("Request failed: {message}", {{"message", api_message}});
    }
    // Already says, in the user's language, what the server sent instead.
    if (kind == ErrorKind::unexpected_answer)
        return std::string(error_text);
    // The patterns are lower case, so the text is lowered for the search; the last fallback still
    // quotes the original.
    const std::string lower = boost::algorithm::to_lower_copy(std::string(error_text));
    for (const auto& row : rows()) {
        for (auto pattern : row.patterns) {
            if (contains(lower, pattern))
                return _(row.message);
        }
    }
    if (kind == ErrorKind::http_status)
        return _("Server response error, please try again later");
    return _("Error processing command: {error}", {{"error", error_text}});
}

}  // namespace tavik::app
