#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tavik::config {

inline constexpr std::array<std::string_view, 4> TRUTHY_VALUES = {"1", "on", "yes", "true"};
inline constexpr std::array<std::string_view, 4> FALSY_VALUES = {"0", "no", "off", "false"};
inline constexpr const char* SSL_SKIP_ENV_VAR = "NOSKA_SKIP_SSL_VERIFY";
inline constexpr const char* SSL_VERIFY_ENV_VAR = "NOSKA_SSL_VERIFY";

// Whether TLS certificates of model endpoints are verified: the caller's flag
// when given, else the skip switch, else the verify switch, else yes. The
// environment is read at every call.
bool should_verify_ssl(std::optional<bool> verify_ssl = std::nullopt);

}  // namespace tavik::config
