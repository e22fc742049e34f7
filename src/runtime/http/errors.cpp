/*
 * Builds the exceptions of the HTTP layer and judges whether an answer can be read as an event
 * stream. expect_event_stream() looks at the status before the type, so a redirect is reported as
 * one whatever type it declares.
 */
#include "runtime/http/errors.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "i18n/manager.hpp"
#include "sys/text.hpp"

namespace tavik::runtime::http {

std::string_view to_string(TransportErrorKind kind) {
    // There is no default label, so a compiler can warn when a new kind is left out.
    switch (kind) {
        case TransportErrorKind::connect:
            return "connect";
        case TransportErrorKind::timeout:
            return "timeout";
        case TransportErrorKind::tls:
            return "tls";
        case TransportErrorKind::broken:
            return "broken";
        case TransportErrorKind::malformed:
            return "malformed";
        case TransportErrorKind::other:
            break;
    }
    return "other";
}

TransportError::TransportError(TransportErrorKind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

HttpStatusError::HttpStatusError(int status, std::string body)
    : std::runtime_error(fmt::format("HTTP status {}", status)),
      status_(status),
      body_(std::move(body)) {}

void expect_event_stream(int status, std::string_view content_type, std::string_view location) {
    if (status >= 300 && status < 400) {
        throw UnexpectedAnswerError(
            _("unexpected answer from the server: HTTP {status}, a redirect to {location} (not "
              "followed); check the address",
              {{"status", status}, {"location", location.empty() ? "?" : location}}));
    }
    content_type = sys::trim(content_type);
    // The type was trimmed first, so a blank one also counts as undeclared.
    if (status >= 400 || content_type.empty())
        return;
    // Parameters are cut off: "Text/Event-Stream; charset=utf-8" leaves "Text/Event-Stream", which
    // matches. Without a semicolon, find() gives npos and the whole value stays.
    std::string_view media = content_type.substr(0, content_type.find(';'));
    media = sys::trim(media);
    const std::string_view expected = "text/event-stream";
    // The sizes must be compared first, since std::equal reads as many characters of `expected` as
    // `media` has.
    bool matches = media.size() == expected.size() &&
                   std::equal(media.begin(), media.end(), expected.begin(), [](char a, char b) {
                       // tolower() is undefined for negative values, hence the cast.
                       return std::tolower(static_cast<unsigned char>(a)) == b;
                   });
    if (!matches) {
        throw UnexpectedAnswerError(
            _("unexpected answer from the server: HTTP {status} with {type} instead of an event "
              "stream",
              {{"status", status}, {"type", media}}));
    }
}

}  // namespace tavik::runtime::http
