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

}  // namespace
}  // namespace tavik::sys
