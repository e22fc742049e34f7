#pragma once

// The one place that knows how UTF-8 is built. Everything that encodes,
// decodes, counts or cuts UTF-8 text calls these.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::sys {

// U+FFFD, shown for what cannot be shown.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at `i`, 0 when there
// is none.
size_t utf8_sequence_length(std::string_view s, size_t i);

// Offset of the first byte that does not start a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF are ill-formed).
std::optional<size_t> find_invalid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point`; surrogates and values beyond
// U+10FFFF, which have none, become U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(char32_t code_point);

struct DecodedChar {
    char32_t code_point;
    size_t length;  // bytes taken from the text, at least 1
};

// The character starting at `i`; an ill-formed byte decodes as U+FFFD of
// length 1, so a loop over any bytes always moves on.
DecodedChar decode_utf8_at(std::string_view text, size_t i);

// Characters in `text`: every byte that is not a continuation byte counts.
size_t count_code_points(std::string_view text);

// The largest offset <= `limit` that does not fall inside a character, for
// cutting text to a byte budget.
size_t character_boundary_before(std::string_view text, size_t limit);

// Unicode's White_Space property: ASCII spaces and controls, NEL, NBSP,
// the typographic spaces, line and paragraph separators and U+3000, the
// space of CJK input methods.
bool is_unicode_space(char32_t code_point);

}  // namespace tavik::sys
