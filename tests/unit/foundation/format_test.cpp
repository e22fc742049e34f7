/*
 * Checks format_named with a table of patterns, named arguments and expected texts. Bad input
 * never fails: an unknown name or an unclosed brace stays as written, and a format spec that does
 * not suit the value falls back to plain output, so {x:q} with 3 gives 3.
 */
#include "i18n/format.hpp"

#include <gtest/gtest.h>

namespace tavik::i18n {
namespace {

TEST(FormatNamed, FillsPlaceholders) {
    struct Case {
        const char* pattern;
        NamedArgs args;
        const char* expected;
    };
    const Case cases[] = {
        {"Unknown command: {cmd}\n", {{"cmd", "frob"}}, "Unknown command: frob\n"},
        {"{a}{b}{a}", {{"a", "1"}, {"b", 2}}, "121"},
        {"{x:.2f} s", {{"x", 0.12345}}, "0.12 s"},
        {"{n:>4}", {{"n", 7}}, "   7"},
        {"{{literal}} {v}", {{"v", "x"}}, "{literal} x"},
        {"{missing} stays", {{"v", "x"}}, "{missing} stays"},
        {"unclosed {brace", {{"v", "x"}}, "unclosed {brace"},
        {"bad format {x:q}", {{"x", 3}}, "bad format 3"},
        {"中文 {名}", {{"名", "值"}}, "中文 值"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_named(c.pattern, c.args), c.expected) << c.pattern;
}

}  // namespace
}  // namespace tavik::i18n
