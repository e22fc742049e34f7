/*
 * Turns control characters into visible escapes in one pass over the bytes and copies the rest
 * unchanged.
 */
#include "log/control_escape.hpp"

#include <fmt/format.h>

namespace tavik::log {
namespace {

bool is_c0_or_del(unsigned char c) {
    return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f;
}

// The second byte of a C1 control in UTF-8 (its first is 0xC2).
bool is_c1_tail(unsigned char c) {
    return c >= 0x80 && c <= 0x9f;
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (is_c0_or_del(c)) {
            out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   is_c1_tail(static_cast<unsigned char>(text[i + 1]))) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace tavik::log
