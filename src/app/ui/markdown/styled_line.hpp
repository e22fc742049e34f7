#pragma once

#include <optional>
#include <string>
#include <vector>

#include <ftxui/screen/color.hpp>

namespace tavik::app::ui::markdown {

// The style of a run of text, for Markdown and console markup alike.
struct SpanStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool dim = false;
    bool strikethrough = false;
    bool reverse = false;
    std::optional<ftxui::Color> foreground;
    std::optional<ftxui::Color> background;

    bool operator==(const SpanStyle&) const = default;
};

// `over` nested inside `base` (emphasis in a link, a tag in a tag): the
// attributes add up, and the inner colours win.
inline SpanStyle merged(SpanStyle base, const SpanStyle& over) {
    base.bold |= over.bold;
    base.italic |= over.italic;
    base.underline |= over.underline;
    base.dim |= over.dim;
    base.strikethrough |= over.strikethrough;
    base.reverse |= over.reverse;
    if (over.foreground)
        base.foreground = over.foreground;
    if (over.background)
        base.background = over.background;
    return base;
}

// A run of printable text in one style. Decoration (bullets, quote bars,
// borders, padding) is drawn but left out of copied selections.
struct Span {
    std::string text;
    SpanStyle style;
    bool decoration = false;

    bool operator==(const Span&) const = default;
};

// One screen row. `continues` marks a row that was wrapped: the next row
// carries on the same source line, so copying joins them without a break.
struct StyledLine {
    std::vector<Span> spans;
    bool continues = false;

    bool operator==(const StyledLine&) const = default;
};

// Columns the text takes on screen (wide characters count 2).
int display_width(const std::string& text);
int display_width(const StyledLine& line);

}  // namespace tavik::app::ui::markdown
