/*
 * Pins down how the logo picks its banner and colours from the terminal width and the environment,
 * and how the header line is composed and cut to size. Widgets are drawn into off-screen ftxui
 * screens; the tests then read back either the characters, through render_to_text, or the colour
 * of single cells. Environment variables are handed in through env_of, so each case states the
 * terminal it assumes.
 */
#include <gtest/gtest.h>

#include "support/support.hpp"

#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

#include "app/logo.hpp"
#include "app/tui_header.hpp"

namespace tavik::app {
namespace {

using tavik::testing::env_of;

// Each screen row ends in a newline, so a searched text is found only if it lies wholly within one
// row.
std::string render_to_text(ftxui::Element element, int width, int height) {
    auto screen =
        ftxui::Screen::Create(ftxui::Dimension::Fixed(width), ftxui::Dimension::Fixed(height));
    ftxui::Render(screen, element);
    std::string text;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            text += screen.PixelAt(x, y).character;
        text += "\n";
    }
    return text;
}

// Both sides of each threshold are checked: 117 is the narrowest width for LONG and 72 the
// narrowest for SHORT. An unknown width is treated like a wide one.
TEST(Logo, BannerFollowsTheWidthThresholds) {
    EXPECT_EQ(banner_for_width(117), Banner::LONG);
    EXPECT_EQ(banner_for_width(116), Banner::SHORT);
    EXPECT_EQ(banner_for_width(72), Banner::SHORT);
    EXPECT_EQ(banner_for_width(71), Banner::MINIMAL);
    EXPECT_EQ(banner_for_width(std::nullopt), Banner::LONG);
    TavikLogo logo(env_of({}));
    // banner() reports the choice made by the latest render, so a render has to come first.
    logo.render(120);
    EXPECT_EQ(logo.banner(), Banner::LONG);
    logo.render(80);  // a resize switches the banner of the same widget
    EXPECT_EQ(logo.banner(), Banner::SHORT);
}

TEST(Logo, BannersAreFiveRowsEachAndShortStacksTheWords) {
    auto rows = [](Banner b) {
        // banner_text is called twice, so it must hand out the same storage both times; iterators
        // into two separate copies could not be paired. Newlines are counted, so the last row has
        // to end in one as well.
        return std::count(banner_text(b).begin(), banner_text(b).end(), '\n');
    };
    EXPECT_EQ(rows(Banner::LONG), 5);
    EXPECT_EQ(rows(Banner::MINIMAL), 5);
    EXPECT_EQ(rows(Banner::SHORT), 11);
    // Eleven rows of height match the eleven newlines of SHORT, so the last row of the lower word
    // is still on the screen.
    std::string shown = render_to_text(TavikLogo(env_of({})).render(80), 80, 11);
    EXPECT_NE(shown.find("|_   _|/ \\ \\   / /_ _| |/ /"), std::string::npos);
    EXPECT_NE(shown.find("/_/   \\_\\____/____/___|____/"), std::string::npos);
}

// The value of COLORTERM is matched without regard to case, TERM counts as well, and 256 colours
// are not enough.
TEST(Logo, GradientOnlyWhenTheTerminalSaysTrueColour) {
    EXPECT_TRUE(supports_gradient(env_of({{"COLORTERM", "24BIT"}})));
    EXPECT_TRUE(supports_gradient(env_of({{"COLORTERM", "TrueColor"}})));
    EXPECT_TRUE(supports_gradient(env_of({{"TERM", "xterm-truecolor"}})));
    EXPECT_FALSE(supports_gradient(env_of({{"COLORTERM", ""}, {"TERM", "xterm-256color"}})));
    EXPECT_FALSE(supports_gradient(env_of({})));

    auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(120), ftxui::Dimension::Fixed(5));
    ftxui::Render(screen, TavikLogo(env_of({{"COLORTERM", "24bit"}})).render(120));
    // The first column is the start colour, blanks stay uncoloured.
    EXPECT_EQ(screen.PixelAt(0, 1).foreground_color, ftxui::Color::RGB(0x60, 0xA5, 0xFA));
    EXPECT_EQ(screen.PixelAt(0, 0).foreground_color, ftxui::Color());
    auto plain = ftxui::Screen::Create(ftxui::Dimension::Fixed(120), ftxui::Dimension::Fixed(5));
    ftxui::Render(plain, TavikLogo(env_of({})).render(120));
    // The same cell that starts the gradient above is plain white without true colour.
    EXPECT_EQ(plain.PixelAt(0, 1).foreground_color, ftxui::Color::RGB(0xFF, 0xFF, 0xFF));
}

TEST(Header, ShowsTitleAndDimSubtitleAndCutsWithAnEllipsis) {
    NoskaHeader header("Tavik Assistant", "Intelligent CLI Assistant 2.0.0");
    std::string wide = render_to_text(header.render(80), 80, 1);
    EXPECT_NE(wide.find("\u25CB"), std::string::npos);
    EXPECT_NE(wide.find("Tavik Assistant \u2014 Intelligent CLI Assistant 2.0.0"),
              std::string::npos);
    // The kept text takes 15 + 3 + 2 + 1 = 21 cells: the title, the dash with its blanks, "In" and
    // the ellipsis. The other three of the 24 columns are not available to it.
    std::string narrow = render_to_text(header.render(24), 24, 1);
    EXPECT_NE(narrow.find("Tavik Assistant \u2014 In\u2026"), std::string::npos) << narrow;

    // An empty screen title is a value of its own and stays empty; only nullopt falls back to the
    // application's title, as the last drawing shows.
    header.set_screen_title(std::string(""));
    EXPECT_EQ(header.screen_title(), "");
    EXPECT_EQ(header.screen_sub_title(), "Intelligent CLI Assistant 2.0.0");
    header.set_screen_title(std::nullopt);
    header.set_app_sub_title("changed");
    EXPECT_NE(render_to_text(header.render(80), 80, 1).find("Tavik Assistant \u2014 changed"),
              std::string::npos);
    // Width is counted in cells, not characters: three Chinese characters take 6 and the ellipsis
    // 1, which fills the 7.
    EXPECT_EQ(ellipsize("中文标题很长", 7), "中文标\u2026");
}

}  // namespace
}  // namespace tavik::app
