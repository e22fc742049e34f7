#include "app/dialogs/common.hpp"

#include <gtest/gtest.h>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/screen/screen.hpp>

#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"

namespace tavik::app::dialogs {
namespace {

// The colour of the frame line drawn above `label`, found from the bottom
// (the question above the buttons starts with the same character).
ftxui::Color frame_colour_above(const ftxui::Component& dialog, const std::string& label) {
    auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(40), ftxui::Dimension::Fixed(8));
    ftxui::Render(screen, dialog->Render());
    for (int y = screen.dimy() - 1; y > 0; --y) {
        for (int x = 0; x < screen.dimx(); ++x) {
            if (screen.PixelAt(x, y).character == label.substr(0, 3)) {
                EXPECT_EQ(screen.PixelAt(x, y - 1).character, "─") << screen.ToString();
                return screen.PixelAt(x, y - 1).foreground_color;
            }
        }
    }
    ADD_FAILURE() << label << " not drawn:\n" << screen.ToString();
    return {};
}

// Only the focused button wears its colour, so a red frame always means
// that Enter confirms.
TEST(ExitDialog, OnlyTheFocusedButtonIsColoured) {
    i18n::init_i18n("zh_CN");
    const auto& palette = Theme::current().palette();
    auto dialog = ExitDialog([] {}, [] {});
    EXPECT_NE(frame_colour_above(dialog, "确认"), palette.error) << "Cancel has the focus";
    EXPECT_EQ(frame_colour_above(dialog, "取消"), palette.primary);
    dialog->OnEvent(ftxui::Event::ArrowRight);
    EXPECT_EQ(frame_colour_above(dialog, "确认"), palette.error);
    EXPECT_NE(frame_colour_above(dialog, "取消"), palette.primary);
}

}  // namespace
}  // namespace tavik::app::dialogs
