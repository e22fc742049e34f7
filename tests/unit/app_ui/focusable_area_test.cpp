/*
 * Checks which mouse events move the keyboard focus from a text input to the focusable area above
 * it.
 */
#include "app/ui/focusable_area.hpp"

#include <gtest/gtest.h>

#include <ftxui/component/component.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/screen/screen.hpp>

namespace tavik::app::ui {
namespace {

ftxui::Event mouse_at(int x, int y, ftxui::Mouse::Button button, ftxui::Mouse::Motion motion) {
    ftxui::Mouse m;
    m.button = button;
    m.motion = motion;
    m.x = x;
    m.y = y;
    return ftxui::Event::Mouse("", m);
}

// The pointer passing over the area leaves the keyboard with the input; a
// click moves it to the area.
TEST(FocusableArea, TakesTheFocusOnAClickNotOnThePointerPassing) {
    using ftxui::Mouse;
    std::string typed;
    auto area = focusable_area([](bool) { return ftxui::text("output") | ftxui::flex; });
    auto input = ftxui::Input(&typed);
    auto screen_parts = ftxui::Container::Vertical({area, input});
    // The input must hold the focus first, or the checks below would prove nothing.
    screen_parts->SetActiveChild(input);
    auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(20), ftxui::Dimension::Fixed(3));
    // Drawing once gives the components their places, against which mouse positions are compared.
    ftxui::Render(screen, screen_parts->Render());

    screen_parts->OnEvent(mouse_at(2, 0, Mouse::None, Mouse::Moved));
    screen_parts->OnEvent(mouse_at(2, 0, Mouse::Left, Mouse::Released));
    EXPECT_TRUE(input->Focused());
    // Same spot and button as the release before; only the press makes the difference.
    screen_parts->OnEvent(mouse_at(2, 0, Mouse::Left, Mouse::Pressed));
    EXPECT_TRUE(area->Focused());
}

}  // namespace
}  // namespace tavik::app::ui
