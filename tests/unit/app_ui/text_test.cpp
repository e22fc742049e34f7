#include "app/ui/text.hpp"

#include <gtest/gtest.h>

namespace tavik::app::ui {
namespace {

TEST(Sanitize, NothingReachesTheTerminalRaw) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain 中文 ✓ 🙂", "plain 中文 ✓ 🙂"},
        {"\x1b[31mred\x1b[0m", "red"},
        {"\x1b[1;38;2;255;0;0mrgb", "rgb"},
        {"a\x1b]0;title\x07"
         "b",
         "ab"},
        {"a\x1b]52;c;ZXZpbA==\x1b\\b", "ab"},
        {"a\x1bPq#0;2;0;0;0\x1b\\b", "ab"},
        {"a\x1b(Bb\x1b"
         "7c",
         "abc"},
        {"bell\x07", "bell␇"},
        {std::string("nul\0x", 5), "nul␀x"},
        {"back\x08space", "back␈space"},
        {"del\x7f", "del␡"},
        {"crlf\r\nnext", "crlf\nnext"},
        {"cr\rover", "cr\nover"},
        {"8-bit \xc2\x9b"
         "31mcsi",
         "8-bit csi"},
        {"c1 \xc2\x85next", "c1 next"},
        {"bad \xff utf8", "bad \xef\xbf\xbd utf8"},
        {"a\tb", "a       b"},
        {"中\tx", "中      x"},
        {"1234567\t8", "1234567 8"},
        {"x\n\ty", "x\n        y"},
        // A broken sequence eats nothing past the end of its line.
        {"\x1b]unterminated\nkept", "\nkept"},
        {"\x1b[31\nkept", "\nkept"},
        {"trailing\x1b", "trailing"},
    };
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ(sanitize_for_terminal(raw), shown) << raw;
}

TEST(Width, CountsTerminalCells) {
    EXPECT_EQ(display_width("abc"), 3);
    EXPECT_EQ(display_width("中文"), 4);
    EXPECT_EQ(display_width("🙂"), 2);
    EXPECT_EQ(display_width(""), 0);
}

TEST(Width, TruncatesWithEllipsis) {
    EXPECT_EQ(truncate_to_width("Tavik Assistant", 20), "Tavik Assistant");
    EXPECT_EQ(truncate_to_width("Tavik Assistant", 6), "Tavik…");
    // A wide character that does not fit whole is left out.
    EXPECT_EQ(truncate_to_width("中文字", 4), "中…");
    EXPECT_EQ(truncate_to_width("abc", 0), "");
}

}  // namespace
}  // namespace tavik::app::ui
