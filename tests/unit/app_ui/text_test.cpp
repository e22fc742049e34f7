#include "app/ui/text.hpp"

#include <gtest/gtest.h>

namespace tavik::app::ui {
namespace {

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
