#include "app/ui/theme.hpp"

#include <gtest/gtest.h>

#include <ftxui/dom/elements.hpp>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>

namespace tavik::app::ui {
namespace {

// The cell a one-character text takes when drawn with `selector`'s style.
ftxui::Pixel styled_cell(const Theme& theme, const char* selector) {
    auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(1), ftxui::Dimension::Fixed(1));
    ftxui::Render(screen, ftxui::text("x") | theme.style(selector));
    return screen.PixelAt(0, 0);
}

TEST(Theme, ToolStepBlocksHaveTheirOwnLook) {
    struct Case {
        const char* selector;
        ftxui::Color foreground;
        bool bold;
    };
    // On the basic 16 colours, where most terminals start.
    const Theme basic(ColorDepth::basic);
    const std::vector<Case> cases = {
        {".mcp-progress-block", ftxui::Color::Cyan, false},
        {".mcp-waiting-block", ftxui::Color::Yellow, true},
    };
    for (const auto& c : cases) {
        const ftxui::Pixel cell = styled_cell(basic, c.selector);
        EXPECT_EQ(cell.foreground_color, c.foreground) << c.selector;
        EXPECT_EQ(cell.bold, c.bold) << c.selector;
    }
    // A step waiting for the user never looks like the record of steps.
    for (auto depth : {ColorDepth::basic, ColorDepth::palette256, ColorDepth::truecolor}) {
        const Theme theme(depth);
        const ftxui::Pixel progress = styled_cell(theme, ".mcp-progress-block");
        const ftxui::Pixel waiting = styled_cell(theme, ".mcp-waiting-block");
        EXPECT_NE(progress.foreground_color, waiting.foreground_color) << int(depth);
        EXPECT_NE(progress.foreground_color, theme.palette().foreground) << int(depth);
    }
}

TEST(Theme, ADisabledPrimaryButtonKeepsItsFrame) {
    // Save turns disabled and back while the user aims at it and at Cancel
    // beside it: neither may move.
    const Theme theme(ColorDepth::basic);
    auto size_of = [&](const char* selector) {
        auto element = ftxui::text("Save") | theme.style(selector);
        element->ComputeRequirement();
        return std::pair{element->requirement().min_x, element->requirement().min_y};
    };
    EXPECT_EQ(size_of("button.primary:disabled"), size_of("button.primary"));
    EXPECT_EQ(size_of("button.primary"), (std::pair{6, 3}));
}

}  // namespace
}  // namespace tavik::app::ui
