/*
 * Measures text with FTXUI and cuts it between whole glyphs.
 */
#include "app/ui/text.hpp"

#include <ftxui/screen/string.hpp>

namespace tavik::app::ui {

int display_width(std::string_view text) {
    return ftxui::string_width(std::string(text));
}

std::string truncate_to_width(std::string_view text, int width) {
    if (display_width(text) <= width)
        return std::string(text);
    static const std::string ellipsis = "…";
    std::string out;
    int used = 0;
    for (const auto& glyph : ftxui::Utf8ToGlyphs(std::string(text))) {
        const int w = ftxui::string_width(glyph);
        // One cell stays reserved for the ellipsis: at width 4 a second two-cell glyph gives 2 + 2
        // > 3 and is left out.
        if (used + w > width - 1)
            break;
        out += glyph;
        used += w;
    }
    return width > 0 ? out + ellipsis : std::string();
}

}  // namespace tavik::app::ui
