/*
 * Turns laid-out rows into FTXUI elements: a row becomes a horizontal box of styled texts, and a
 * list of rows a vertical box of those. The style is put on by wrapping the text in one decorator
 * after another.
 */
#include "app/ui/markdown/line_element.hpp"

#include <utility>

#include <ftxui/dom/elements.hpp>

namespace tavik::app::ui::markdown {
namespace {

ftxui::Element span_element(const Span& span) {
    return apply_style(ftxui::text(span.text), span.style);
}

}  // namespace

ftxui::Element apply_style(ftxui::Element element, const SpanStyle& style) {
    if (style.bold)
        element = ftxui::bold(std::move(element));
    if (style.italic)
        element = ftxui::italic(std::move(element));
    if (style.underline)
        element = ftxui::underlined(std::move(element));
    if (style.dim)
        element = ftxui::dim(std::move(element));
    if (style.strikethrough)
        element = ftxui::strikethrough(std::move(element));
    if (style.reverse)
        element = ftxui::inverted(std::move(element));
    // Colours are optional: without one no decorator is added, and the terminal's own colour or
    // that of an enclosing element shows.
    if (style.foreground)
        element = ftxui::color(*style.foreground, std::move(element));
    if (style.background)
        element = ftxui::bgcolor(*style.background, std::move(element));
    return element;
}

ftxui::Element line_element(const StyledLine& line) {
    // An empty text still takes up one row, whereas a box without children has no height and the
    // blank row would vanish.
    if (line.spans.empty())
        return ftxui::text("");
    // A single span needs no box around it.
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
