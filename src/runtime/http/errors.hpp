#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavik::runtime::http {

// What went wrong below HTTP: the exchange never produced a complete answer.
// An answer with an error status is not a TransportError (see HttpStatusError).
enum class TransportErrorKind {
    connect,    // name resolution or TCP connect failed
    timeout,    // a connect, write, pool or read time-out ran out
    tls,        // handshake or certificate verification failed
    broken,     // the connection ended before the answer was complete
    malformed,  // the answer could not be understood (bad framing, encoding, over-long line)
    too_large,  // the answer grew past the client's bound
    other,
};

std::string_view to_string(TransportErrorKind kind);

class TransportError : public std::runtime_error {
  public:
    TransportError(TransportErrorKind kind, const std::string& message);
    TransportErrorKind kind() const { return kind_; }

    // A streamed answer that grew past `limit` decoded bytes; its text is
    // meant for the user as it is.
    static TransportError stream_too_large(std::size_t limit);

  private:
    TransportErrorKind kind_;
};

// Thrown by raise_for_status() for a 4xx or 5xx answer.
class HttpStatusError : public std::runtime_error {
  public:
    HttpStatusError(int status, std::string body);
    int status() const { return status_; }
    const std::string& body() const { return body_; }

  private:
    int status_;
    std::string body_;
};

// A complete answer that is not what the request asked for: a redirect
// (never followed: it could send the key elsewhere) or, where an event stream
// was asked for, a document of another type. Its text names what came back,
// so the user is not sent to check a network that works.
class UnexpectedAnswerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// At most `max_bytes` of what a server sent, fit to be shown: trimmed, valid
// UTF-8, control characters as blanks, "…" where it was cut.
std::string shown_excerpt(std::string_view text, std::size_t max_bytes);

// Throws UnexpectedAnswerError for a redirect, which is never followed.
void expect_no_redirect(int status, std::string_view location);

// Throws UnexpectedAnswerError when a stream request got a redirect or a
// successful answer whose declared type is not an event stream. Error
// statuses are left to the caller; an answer that declares no type passes.
// For services whose streams are known to be labelled; model endpoints
// behind proxies are judged by their body instead (EventStreamCheck).
void expect_event_stream(int status, std::string_view content_type, std::string_view location);

// Tells an event stream from a document that came in its place (an HTML
// page, one JSON object) by the first line that is not blank: an event
// stream opens with a field ("data:", "event:", "id:", "retry:") or a
// comment (":"). Feed it every line until it has decided.
class EventStreamCheck {
  public:
    EventStreamCheck(int status, std::string content_type);
    // Throws UnexpectedAnswerError, naming the declared type and the start
    // of the line, for a first line that no event stream begins with.
    void check(std::string_view line);

  private:
    int status_;
    std::string content_type_;
    bool decided_ = false;
};

}  // namespace tavik::runtime::http
