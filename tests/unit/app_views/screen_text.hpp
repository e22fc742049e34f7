#pragma once

#include <string>
#include <vector>

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>

#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app::ui::markdown::testing {

// An element drawn on an off-screen screen of the given size.
ftxui::Screen draw(const ftxui::Element& element, int width, int height);

// The text grid of a screen, one string per row, trailing blanks cut.
std::vector<std::string> screen_rows(const ftxui::Screen& screen);

// Laid-out rows drawn at their own width and read back from the screen.
std::vector<std::string> drawn_rows(const std::vector<StyledLine>& lines, int width);

}  // namespace tavik::app::ui::markdown::testing
