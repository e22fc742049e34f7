/*
 * Turns laid-out rows into FTXUI elements, one text element for each span, with the spans of a row
 * side by side and the rows one above the other. Nothing is wrapped here, so the rows must already
 * fit the width.
 */
#include "app/ui/markdown/line_element.hpp"

#include <ftxui/dom/elements.hpp>

namespace tavik::app::ui::markdown {
namespace {

ftxui::Element span_element(const Span& span) {
    const SpanStyle& style = span.style;
    ftxui::Element element = ftxui::text(span.text);
    if (style.bold)
        element = element | ftxui::bold;
    if (style.italic)
        element = element | ftxui::italic;
    if (style.underline)
        element = element | ftxui::underlined;
    if (style.dim)
        element = element | ftxui::dim;
    if (style.strikethrough)
        element = element | ftxui::strikethrough;
    // An unset colour adds no decorator, so the colour already in force around the element stays.
    if (style.foreground)
        element = element | ftxui::color(*style.foreground);
    if (style.background)
        element = element | ftxui::bgcolor(*style.background);
    return element;
}

}  // namespace

ftxui::Element line_element(const StyledLine& line) {
    // An empty text is still one row high, while an hbox without children has no height and the
    // blank row would vanish from the vbox.
    if (line.spans.empty())
        return ftxui::text("");
    if (line.spans.size() == 1)
        return span_element(line.spans.front());
    ftxui::Elements spans;
    spans.reserve(line.spans.size());
    for (const auto& span : line.spans)
        spans.push_back(span_element(span));
    return ftxui::hbox(std::move(spans));
}

ftxui::Element lines_element(const std::vector<StyledLine>& lines) {
    ftxui::Elements rows;
    rows.reserve(lines.size());
    for (const auto& line : lines)
        rows.push_back(line_element(line));
    return ftxui::vbox(std::move(rows));
}

}  // namespace tavik::app::ui::markdown
