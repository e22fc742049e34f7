/*
 * Lays out a single header row from a title and an optional subtitle. The two are joined into one
 * plain string and cut to the cells left beside the icon, and styling is applied only after that
 * cut.
 */
#include "app/tui_header.hpp"

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/string.hpp>

namespace tavik::app {
namespace {

constexpr int ICON_WIDTH = 3;
const std::string SEPARATOR = " \u2014 ";

}  // namespace

NoskaHeader::NoskaHeader(std::string app_title, std::string app_sub_title)
    : app_title_(std::move(app_title)), app_sub_title_(std::move(app_sub_title)) {}

// Width is measured in terminal cells, not bytes, and glyphs are kept whole. One cell is held back
// for the ellipsis: six one-cell letters at width 4 give three letters plus the ellipsis, and at
// width 1 only the ellipsis remains.
std::string ellipsize(const std::string& text, int width) {
    if (width <= 0)
        return "";
    if (ftxui::string_width(text) <= width)
        return text;
    std::string out;
    int used = 0;
    for (const auto& glyph : ftxui::Utf8ToGlyphs(text)) {
        int w = ftxui::string_width(glyph);
        if (used + w > width - 1)
            break;
        out += glyph;
        used += w;
    }
    return out + "\u2026";
}

ftxui::Element NoskaHeader::render(int width) const {
    using namespace ftxui;
    const std::string& title = screen_title();
    const std::string& sub = screen_sub_title();
    // A width smaller than the icon is clamped to 0, for which ellipsize returns an empty string.
    const int room = std::max(0, width - ICON_WIDTH);
    std::string line = sub.empty() ? title : title + SEPARATOR + sub;
    line = ellipsize(line, room);
    // The subtitle keeps its dim style for the part that still shows.
    Element title_element;
    if (!sub.empty() && line.size() > title.size() + SEPARATOR.size() &&
        line.compare(0, title.size(), title) == 0) {
        title_element = hbox({text(line.substr(0, title.size() + SEPARATOR.size())),
                              text(line.substr(title.size() + SEPARATOR.size())) | dim});
    } else {
        title_element = text(line);
    }
    return hbox(
               {text(" \u25CB ") | size(WIDTH, EQUAL, ICON_WIDTH), title_element | center | flex}) |
           size(HEIGHT, EQUAL, 1);
}

}  // namespace tavik::app
