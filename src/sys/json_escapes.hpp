#pragma once

// JSON's string escapes, for the scanners that read the common shapes of
// streamed events without a full parse: both must decode exactly as the
// full parse does.

#include <cstddef>
#include <optional>
#include <string_view>

#include "sys/text.hpp"

namespace tavik::sys {

// The character the escape "\<kind>" stands for, for every escape but
// "\u"; 0 when `kind` makes no escape.
constexpr char json_simple_escape(char kind) {
    switch (kind) {
        case '"':
        case '\\':
        case '/':
            return kind;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
    }
}

struct JsonUnicodeEscape {
    char32_t code_point;
    std::size_t length;  // bytes from the first hex digit on
};

namespace detail {

constexpr std::optional<char32_t> json_hex4(std::string_view text, std::size_t at) {
    if (at > text.size() || text.size() - at < 4)
        return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hex_digit(text[at + i]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

}  // namespace detail

// The "\uXXXX" escape whose hex digits start at `at` (just past its "\u"),
// a surrogate pair as one code point; nothing for bad digits or a lone
// surrogate, which the full parse refuses too.
constexpr std::optional<JsonUnicodeEscape> json_unicode_escape(std::string_view text,
                                                               std::size_t at) {
    const auto high = detail::json_hex4(text, at);
    if (!high || (*high >= 0xDC00 && *high <= 0xDFFF))
        return std::nullopt;
    if (*high < 0xD800 || *high > 0xDBFF)
        return JsonUnicodeEscape{*high, 4};
    if (text.substr(at + 4, 2) != "\\u")
        return std::nullopt;
    const auto low = detail::json_hex4(text, at + 6);
    if (!low || *low < 0xDC00 || *low > 0xDFFF)
        return std::nullopt;
    return JsonUnicodeEscape{0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00), 10};
}

}  // namespace tavik::sys
