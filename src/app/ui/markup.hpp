#pragma once

// Console markup: "[green]✓ done[/green]", "[bold red]…[/]", "[dim]…[/dim]".
// A tag is a style: attributes (bold/b, dim/d, italic/i, underline/u,
// strike/s, reverse/r), a colour name (black, red, green, yellow, blue,
// magenta, cyan, white, their bright_ forms, grey/gray, default) or
// "#rrggbb", and "on <colour>" for the background. "[/]" closes the tag
// opened last, "[/name]" the last one opened with that exact text. "\[" is a
// literal "[". Brackets that do not hold a style ("[Cancelled]", "[y/n]") are
// plain text. Parsing never throws; mistakes are reported in `well_formed`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/markdown/line_element.hpp"
#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app::ui {

// Markup parses into the styled spans the Markdown views draw: one style,
// one way to nest styles (markdown::merged), one way to draw them.
using markdown::apply_style;
using markdown::Span;
using markdown::SpanStyle;

struct ParsedMarkup {
    std::vector<Span> spans;
    // False when a closing tag matched no open tag; such a tag is kept as text.
    bool well_formed = true;
};

// The style a tag names, absent when it is not a style.
std::optional<SpanStyle> parse_style(std::string_view tag);

ParsedMarkup parse_markup(std::string_view markup);

// The text of `markup` without its tags.
std::string strip_markup(std::string_view markup);

// `text` quoted so that parse_markup shows it unchanged; use it for outside
// text (errors, names, command output) placed into markup.
std::string escape_markup(std::string_view text);

// One element per line of `markup`, stacked; lines are not wrapped.
ftxui::Element render_markup(std::string_view markup);

}  // namespace tavik::app::ui
