/*
 * Pins down the UTF-8 helpers on literal byte strings: finding and replacing ill-formed input,
 * encoding and decoding single characters, counting, cutting and classifying spaces. Expected
 * values are spelled as bytes where the exact encoding matters.
 */
#include "sys/utf8.hpp"

#include <gtest/gtest.h>

namespace tavik::sys {
namespace {

struct Utf8Case {
    const char* name;
    std::string input;
    std::optional<size_t> first_invalid;
    std::string repaired;
};

TEST(Utf8, FindsAndReplacesIllFormedSequences) {
    const std::string R = "\xEF\xBF\xBD";
    // Each offending byte gets its own U+FFFD: the cut-off E4 B8 becomes two, the surrogate three.
    // The last row gives explicit lengths because a zero byte would end the string early.
    const Utf8Case cases[] = {
        {"ascii", "hello", std::nullopt, "hello"},
        {"chinese and emoji", "中文 \xF0\x9F\x98\x80", std::nullopt, "中文 \xF0\x9F\x98\x80"},
        {"lone continuation byte", "a\x80z", 1, "a" + R + "z"},
        {"truncated sequence at end", "ab\xE4\xB8", 2, "ab" + R + R},
        {"overlong slash", "\xC0\xAF", 0, R + R},
        {"utf-16 surrogate", "\xED\xA0\x80", 0, R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, R + R + R + R},
        {"binary", std::string("\x00\xFF\x01", 3), 1, std::string("\x00", 1) + R + "\x01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_invalid_utf8(c.input), c.first_invalid) << c.name;
        EXPECT_EQ(to_valid_utf8(c.input), c.repaired) << c.name;
    }
}

TEST(Utf8, EncodesDecodesCountsAndCutsCharacters) {
    const std::string R = "\xEF\xBF\xBD";
    EXPECT_EQ(encode_utf8(U'a'), "a");
    EXPECT_EQ(encode_utf8(U'\u00E9'), "\xC3\xA9");
    EXPECT_EQ(encode_utf8(U'\u4E2D'), "中");
    EXPECT_EQ(encode_utf8(U'\U0001F600'), "\xF0\x9F\x98\x80");
    EXPECT_EQ(encode_utf8(0xD800), R);  // a surrogate has no UTF-8 form
    EXPECT_EQ(encode_utf8(0x110000), R);

    const std::string text = "a\xC3\xA9中\xF0\x9F\x98\x80\xFFz";
    std::u32string decoded;
    // The step comes from the decoder, so even the stray FF must report a length above zero or the
    // loop would not end.
    for (size_t i = 0; i < text.size();) {
        auto [code_point, length] = decode_utf8_at(text, i);
        decoded += code_point;
        i += length;
    }
    EXPECT_EQ(decoded, U"a\u00E9\u4E2D\U0001F600\uFFFDz");
    EXPECT_EQ(count_code_points("a\xC3\xA9中\xF0\x9F\x98\x80"), 4u);

    // "中" is bytes 1..3: a cut inside it moves to its start.
    const std::string cut = "a中b";
    EXPECT_EQ(character_boundary_before(cut, 2), 1u);
    EXPECT_EQ(character_boundary_before(cut, 3), 1u);
    EXPECT_EQ(character_boundary_before(cut, 4), 4u);
    // An offset past the end is clamped to the size.
    EXPECT_EQ(character_boundary_before(cut, 99), cut.size());
}

TEST(Utf8, UnicodeWhiteSpace) {
    for (char32_t space : {U' ', U'\t', U'\n', U'\u00A0', U'\u2003', U'\u3000', U'\u2028'})
        EXPECT_TRUE(is_unicode_space(space)) << unsigned(space);
    // U+200B and U+FEFF are invisible but lack the Unicode White_Space property.
    for (char32_t other : {U'a', U'\u200B', U'\u4E2D', U'\uFEFF'})
        EXPECT_FALSE(is_unicode_space(other)) << unsigned(other);
}

}  // namespace
}  // namespace tavik::sys
