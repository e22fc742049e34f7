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

std::string content_text(const StyledLine& line) {
    std::string text;
    for (const auto& span : line.spans) {
        if (!span.decoration)
            text += span.text;
    }
    return text;
}

}  // namespace tavik::app::ui::markdown
