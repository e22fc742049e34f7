#pragma once

#include <string_view>

namespace tavik::sys {

inline constexpr std::string_view WHITESPACE = " \t\r\n\f\v";

// `text` without leading and trailing white space.
inline std::string_view trim(std::string_view text) {
    auto first = text.find_first_not_of(WHITESPACE);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(WHITESPACE) - first + 1);
}

}  // namespace tavik::sys
