/*
 * Checks, repairs, encodes, decodes and cuts UTF-8 text byte by byte. The rules for a well-formed
 * sequence sit in utf8_sequence_length(), and searching, repairing and decoding rely on its
 * answer, where 0 means ill-formed. Counting and cutting only tell continuation bytes from others,
 * so they also work on ill-formed text.
 */
#include "sys/utf8.hpp"

namespace tavik::sys {

namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

// `i` must lie inside `s`, as the first byte is read without a check.
size_t utf8_sequence_length(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return 1;
    size_t len;
    // Limits for the second byte, narrowed below for four lead bytes: E0 and F0 raise the lower
    // one to shut out overlong forms, ED and F4 drop the upper one to shut out surrogates and
    // values above U+10FFFF. ED A0 80 would be U+D800 and fails because A0 is above 9F.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is ill-formed; checking this first keeps the reads
    // below in bounds.
    if (i + len > s.size())
        return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return len;
}

std::optional<size_t> find_invalid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t len = utf8_sequence_length(text, i);
        if (len == 0)
            return i;
        i += len;
    }
    return std::nullopt;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t len = utf8_sequence_length(text, i);
        if (len == 0) {
            out += REPLACEMENT_CHARACTER;
            // Only one byte is skipped, so E2 82 41 becomes two replacement characters followed by
            // "A".
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC splits into 2, 02 and 2C, giving E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string encode_utf8(char32_t code_point) {
    std::string out;
    append_utf8(out, code_point);
    return out;
}

DecodedChar decode_utf8_at(std::string_view text, size_t i) {
    const size_t length = utf8_sequence_length(text, i);
    // Goes through unsigned char because a signed char from 80 up would spread its sign into the
    // high bits.
    auto byte = [&](size_t k) { return char32_t(static_cast<unsigned char>(text[i + k])); };
    switch (length) {
        case 0:
            return {0xFFFD, 1};
        case 1:
            return {byte(0), 1};
        case 2:
            // C3 A9 gives 3 << 6 | 29 hex, which is U+00E9.
            return {(byte(0) & 0x1F) << 6 | (byte(1) & 0x3F), 2};
        case 3:
            return {(byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3};
        default:
            return {(byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                        (byte(3) & 0x3F),
                    4};
    }
}

size_t count_code_points(std::string_view text) {
    size_t count = 0;
    // Adds 1 for a lead, ASCII or otherwise non-continuation byte, and 0 for the rest.
    for (char c : text)
        count += !is_continuation(static_cast<unsigned char>(c));
    return count;
}

size_t character_boundary_before(std::string_view text, size_t limit) {
    if (limit >= text.size())
        return text.size();
    // A character is at most four bytes: look back over at most three
    // continuation bytes for its lead byte.
    for (size_t back = 0; back < 4 && back < limit; ++back) {
        // The byte at the cut decides: for "a" followed by E2 82 AC and a limit of 3, the search
        // passes AC and 82, stops at E2 and returns 1.
        if (!is_continuation(static_cast<unsigned char>(text[limit - back])))
            return limit - back;
    }
    // A run of stray continuation bytes: any cut is as good, and a cut above
    // zero keeps a caller that cuts in a loop moving.
    return limit;
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The range ends before U+200B, the zero width space, which does not count as white
            // space.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace tavik::sys
