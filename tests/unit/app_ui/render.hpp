#pragma once

// Off-screen drawing for the UI kit's tests.

#include <string>

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>
#include <ftxui/screen/string.hpp>

namespace tavik::app::ui {

// The plain text of `element` drawn on a `width` × `height` screen, one line
// per row, without trailing blanks.
inline std::string draw(const ftxui::Element& element, int width = 40, int height = 1) {
    auto screen =
        ftxui::Screen::Create(ftxui::Dimension::Fixed(width), ftxui::Dimension::Fixed(height));
    ftxui::Render(screen, element);
    std::string text;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const auto& cell = screen.PixelAt(x, y).character;
            if (x > 0 && ftxui::string_width(screen.PixelAt(x - 1, y).character) == 2)
                continue;                      // the right half of a wide character
            row += cell.empty() ? " " : cell;  // empty: never drawn on
        }
        row.erase(row.find_last_not_of(' ') + 1);
        text += row + (y + 1 < height ? "\n" : "");
    }
    return text;
}

}  // namespace tavik::app::ui
