#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace tavik::tool {

inline constexpr int HTTP_OK = 200;
inline constexpr int HTTP_UNAUTHORIZED = 401;
inline constexpr int HTTP_FORBIDDEN = 403;
inline constexpr int HTTP_NOT_FOUND = 404;

inline constexpr std::size_t TOKEN_HEX_LENGTH = 32;
// The service issues long-term tokens as this prefix followed by the same
// 32 hexadecimal digits as a short-term token.
inline constexpr std::string_view TOKEN_LONG_TERM_PREFIX = "sk-";
inline constexpr std::size_t TOKEN_LONG_TERM_LENGTH = 35;
static_assert(TOKEN_LONG_TERM_PREFIX.size() + TOKEN_HEX_LENGTH == TOKEN_LONG_TERM_LENGTH);
// Characters of a rejected token written to the log: enough to recognise it,
// too few to use it.
inline constexpr std::size_t TOKEN_PREVIEW_LENGTH = 5;

inline constexpr std::chrono::seconds CONNECTION_CHECK_TIMEOUT{10};

struct ConnectionValidationResult {
    bool valid = false;
    std::string message;  // for the user, translated
};

// Empty or blank (a service without authentication), 32 hexadecimal digits,
// or the long-term prefix followed by 32 hexadecimal digits.
bool is_valid_token_format(std::string_view token);

// Does the agent service at `base_url` answer its user endpoint with this
// token? Certificates are always verified. Never throws but for cancellation.
boost::asio::awaitable<ConnectionValidationResult> validate_noska_connection(
    std::string base_url, std::string access_token);

}  // namespace tavik::tool
