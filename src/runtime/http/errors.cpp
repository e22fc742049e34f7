#include "runtime/http/errors.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "i18n/manager.hpp"
#include "sys/text.hpp"
#include "sys/utf8.hpp"

namespace tavik::runtime::http {

std::string_view to_string(TransportErrorKind kind) {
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
        case TransportErrorKind::too_large:
            return "too_large";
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

TransportError TransportError::stream_too_large(std::size_t limit) {
    return TransportError(
        TransportErrorKind::too_large,
        _("the answer is larger than {size} MiB; stopped", {{"size", limit / (1024 * 1024)}}));
}

void expect_no_redirect(int status, std::string_view location) {
    if (status >= 300 && status < 400) {
        throw UnexpectedAnswerError(
            _("unexpected answer from the server: HTTP {status}, a redirect to {location} (not "
              "followed); check the address",
              {{"status", status}, {"location", location.empty() ? "?" : location}}));
    }
}

void expect_event_stream(int status, std::string_view content_type, std::string_view location) {
    expect_no_redirect(status, location);
    content_type = sys::trim(content_type);
    if (status >= 400 || content_type.empty())
        return;
    std::string_view media = content_type.substr(0, content_type.find(';'));
    media = sys::trim(media);
    const std::string_view expected = "text/event-stream";
    bool matches = media.size() == expected.size() &&
                   std::equal(media.begin(), media.end(), expected.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) == b;
                   });
    if (!matches) {
        throw UnexpectedAnswerError(
            _("unexpected answer from the server: HTTP {status} with {type} instead of an event "
              "stream",
              {{"status", status}, {"type", media}}));
    }
}

std::string shown_excerpt(std::string_view text, std::size_t max_bytes) {
    std::string clean = sys::to_valid_utf8(text);
    for (char& c : clean) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    std::string_view shown = sys::trim(clean);
    if (shown.size() <= max_bytes)
        return std::string(shown);
    return std::string(shown.substr(0, sys::character_boundary_before(shown, max_bytes))) + "…";
}

namespace {

// Enough of a line to recognise what arrived.
constexpr std::size_t SHOWN_LINE_BYTES = 80;

bool opens_event_stream(std::string_view line) {
    if (line.starts_with(':'))
        return true;
    auto name = line.substr(0, line.find(':'));
    return name == "data" || name == "event" || name == "id" || name == "retry";
}

}  // namespace

EventStreamCheck::EventStreamCheck(int status, std::string content_type) : status_(status) {
    std::string_view media = content_type;
    content_type_ = sys::trim(media.substr(0, media.find(';')));
    if (content_type_.empty())
        content_type_ = "?";
}

void EventStreamCheck::check(std::string_view line) {
    if (decided_ || sys::trim(line).empty())
        return;
    decided_ = true;
    if (opens_event_stream(line))
        return;
    throw UnexpectedAnswerError(
        _("unexpected answer from the server: HTTP {status} with {type} that is not an event "
          "stream: {start}",
          {{"status", status_},
           {"type", content_type_},
           {"start", shown_excerpt(line, SHOWN_LINE_BYTES)}}));
}

}  // namespace tavik::runtime::http
