#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::app {

// What the user reads for an error that ended a request. `api_status` is the
// status of an agent-service error, which carries its own message.
std::string format_error_message(std::string_view error_text, std::string_view type_name,
                                 std::optional<int> api_status = std::nullopt,
                                 std::string_view api_message = {});

}  // namespace tavik::app
