/*
 * Draws FTXUI elements off-screen and reads the cells back as strings, so that tests can compare
 * what would be seen. drawn_rows() chains both steps, with one screen row per line.
 */
#include "screen_text.hpp"

#include <ftxui/screen/string.hpp>

#include "app/ui/markdown/line_element.hpp"

namespace tavik::app::ui::markdown::testing {

ftxui::Screen draw(const ftxui::Element& element, int width, int height) {
    auto screen =
        ftxui::Screen::Create(ftxui::Dimension::Fixed(width), ftxui::Dimension::Fixed(height));
    ftxui::Render(screen, element);
    return screen;
}

std::vector<std::string> screen_rows(const ftxui::Screen& screen) {
    std::vector<std::string> rows;
    for (int y = 0; y < screen.dimy(); ++y) {
        std::string row;
        for (int x = 0; x < screen.dimx(); ++x) {
            const std::string& cell = screen.PixelAt(x, y).character;
            row += cell.empty() ? " " : cell;
            // Without the skip, the second cell would add a blank after each wide character.
            if (ftxui::string_width(cell) == 2)
                ++x;  // the wide character's second cell
        }
        // For a blank row find_last_not_of() returns npos, and npos + 1 wraps to 0, so the whole
        // row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> drawn_rows(const std::vector<StyledLine>& lines, int width) {
    return screen_rows(draw(lines_element(lines), width, int(lines.size())));
}

}  // namespace tavik::app::ui::markdown::testing
