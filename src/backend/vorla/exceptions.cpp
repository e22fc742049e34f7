#include "backend/vorla/exceptions.hpp"

#include <utility>

#include "log/manager.hpp"

namespace tavik::vorla {

// The message is shown to the user, and a server's error text may quote the
// request, token included.
VorlaAPIError::VorlaAPIError(int status_code, std::string message)
    : std::runtime_error("HTTP " + std::to_string(status_code) + ": " + log::redacted(message)),
      status_code_(status_code),
      message_(log::redacted(message)) {}

VorlaPermissionError::VorlaPermissionError(const std::string& message)
    : std::runtime_error(message) {}

}  // namespace tavik::vorla
