#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::sys {

// Offset of the first byte that does not start a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF are ill-formed).
std::optional<size_t> find_invalid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace tavik::sys
