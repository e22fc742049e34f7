/*
 * Measures styled text in screen columns by summing FTXUI's width of the spans, decoration
 * included, so padding can be computed.
 */
#include "app/ui/markdown/styled_line.hpp"

#include <ftxui/screen/string.hpp>

namespace tavik::app::ui::markdown {

int display_width(const std::string& text) {
    return ftxui::string_width(text);
}

int display_width(const StyledLine& line) {
    int width = 0;
    for (const auto& span : line.spans)
        width += display_width(span.text);
    return width;
}

}  // namespace tavik::app::ui::markdown
