#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::sys {

// Length of the well-formed UTF-8 sequence starting at `i`, 0 when there
// is none.
size_t utf8_sequence_length(std::string_view s, size_t i);

// Offset of the first byte that does not start a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF are ill-formed).
std::optional<size_t> find_invalid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace tavik::sys
