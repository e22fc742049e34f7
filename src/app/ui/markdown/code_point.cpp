/*
 * Converts between code points and UTF-8 in both directions. The two reading functions work as a
 * pair: one cuts a sequence out of the text, the other turns that sequence into its code point.
 * Neither checks the bytes, so the text must be well formed.
 */
#include "app/ui/markdown/code_point.hpp"

namespace tavik::app::ui::markdown {

std::string encode_utf8(char32_t cp) {
    if (cp == 0 || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
        cp = 0xfffd;
    if (cp < 0x80)
        return {char(cp)};
    // U+00E9 becomes C3 A9: the top five bits go in the first byte, the low six in the second.
    if (cp < 0x800)
        return {char(0xc0 | (cp >> 6)), char(0x80 | (cp & 0x3f))};
    if (cp < 0x10000)
        return {char(0xe0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3f)), char(0x80 | (cp & 0x3f))};
    return {char(0xf0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3f)),
            char(0x80 | ((cp >> 6) & 0x3f)), char(0x80 | (cp & 0x3f))};
}

std::string_view utf8_sequence_at(std::string_view text, size_t at) {
    // `at` must be the index of a first byte; a continuation byte would be taken for the start of
    // a two-byte sequence.
    auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    return text.substr(at, length);
}

char32_t decode_utf8(std::string_view sequence) {
    // Without the unsigned step a byte above 0x7f could turn negative and fill the high bits.
    auto byte = [&](size_t i) { return char32_t(static_cast<unsigned char>(sequence[i])); };
    switch (sequence.size()) {
        case 1:
            return byte(0);
        case 2:
            return (byte(0) & 0x1f) << 6 | (byte(1) & 0x3f);
        case 3:
            return (byte(0) & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
        default:
            return (byte(0) & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 |
                   (byte(3) & 0x3f);
    }
}

}  // namespace tavik::app::ui::markdown
