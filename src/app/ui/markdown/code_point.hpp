#pragma once

#include <string>
#include <string_view>

namespace tavik::app::ui::markdown {

// U+FFFD, shown for what cannot be shown.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// UTF-8 for a code point; U+FFFD for NUL, surrogates and values beyond Unicode.
std::string encode_utf8(char32_t code_point);

// The sequence that starts at `at` in well-formed UTF-8 text.
std::string_view utf8_sequence_at(std::string_view text, size_t at);

// The code point of one well-formed UTF-8 sequence.
char32_t decode_utf8(std::string_view sequence);

}  // namespace tavik::app::ui::markdown
