#pragma once

#include <string>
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

// `text` with the ASCII capitals made small; other bytes stay as they are.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The value of a hexadecimal digit, -1 for any other character.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace tavik::sys
