#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::app {

// What kind of error ended a request, as far as its message depends on it.
enum class ErrorKind {
    other,
    http_status,        // the server answered with an error status
    unexpected_answer,  // the server answered, but not with what was asked for
};

// What the user reads for an error that ended a request. `api_status` is the
// status of an agent-service error, which carries its own message.
std::string format_error_message(std::string_view error_text, ErrorKind kind,
                                 std::optional<int> api_status = std::nullopt,
                                 std::string_view api_message = {});

// The user-facing message for an error a task ended with. An error status
// keeps the message above and adds the status and the server's own short
// reason, so a refused key or a rate limit reads as what it is.
std::string describe_error(const std::exception_ptr& error);

}  // namespace tavik::app
