#include "runtime/http/errors.hpp"

#include <fmt/format.h>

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

}  // namespace tavik::runtime::http
