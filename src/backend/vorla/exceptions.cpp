/*
 * Builds the error texts: status 404 with "gone" makes what() "HTTP 404: gone", while message()
 * keeps the bare "gone".
 */
#include "backend/vorla/exceptions.hpp"

#include <utility>

namespace tavik::vorla {

// The base is initialised first, so message is copied into its text before being moved into
// message_.
VorlaAPIError::VorlaAPIError(int status_code, std::string message)
    : std::runtime_error("HTTP " + std::to_string(status_code) + ": " + message),
      status_code_(status_code),
      message_(std::move(message)) {}

VorlaPermissionError::VorlaPermissionError(const std::string& message)
    : std::runtime_error(message) {}

}  // namespace tavik::vorla
