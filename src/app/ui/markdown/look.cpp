/*
 * Builds the styles for the parts of a Markdown text. Each function returns a fresh SpanStyle and
 * names only the fields it sets; the others keep their defaults, so a caller can lay such a style
 * over another. The styles used inside code blocks share one background.
 */
#include "app/ui/markdown/look.hpp"

namespace tavik::app::ui::markdown::look {
namespace {

using ftxui::Color;

// Shared by code text, the language label and the copy mark, so that a block reads as one surface;
// change it here for all of them.
const Color CODE_BACKGROUND = Color::RGB(40, 44, 52);

SpanStyle on_code_background(Color foreground) {
    return {.foreground = foreground, .background = CODE_BACKGROUND};
}

}  // namespace

// Levels 1 and 2 differ only in the underline, level 3 in its colour; deeper levels are just bold.
SpanStyle heading(unsigned level) {
    switch (level) {
        case 1:
            return {.bold = true, .underline = true, .foreground = Color::Cyan};
        case 2:
            return {.bold = true, .foreground = Color::Cyan};
        case 3:
            return {.bold = true, .foreground = Color::Blue};
        default:
            return {.bold = true};
    }
}

SpanStyle inline_code() {
    return on_code_background(Color::Yellow);
}

SpanStyle link() {
    return {.underline = true, .foreground = Color::Blue};
}

SpanStyle link_target() {
    return {.dim = true};
}

SpanStyle quote_bar() {
    return {.foreground = Color::GrayDark};
}

SpanStyle list_bullet() {
    return {.foreground = Color::Cyan};
}

SpanStyle rule() {
    return {.foreground = Color::GrayDark};
}

SpanStyle table_border() {
    return {.foreground = Color::GrayDark};
}

SpanStyle code_block() {
    return on_code_background(Color::GrayLight);
}

SpanStyle code_language() {
    return {.dim = true, .background = CODE_BACKGROUND};
}

SpanStyle copy_mark() {
    return {.underline = true, .foreground = Color::GrayLight, .background = CODE_BACKGROUND};
}

// A chosen block is what ctrl+c copies: its mark lights up.
SpanStyle chosen_copy_mark() {
    return {.bold = true, .foreground = Color::Black, .background = Color::Cyan};
}

SpanStyle code_keyword() {
    // Starts from the shared colours and then adds bold, so the background stays that of the
    // block.
    SpanStyle style = on_code_background(Color::Magenta);
    style.bold = true;
    return style;
}

SpanStyle code_string() {
    return on_code_background(Color::Green);
}

SpanStyle code_comment() {
    SpanStyle style = on_code_background(Color::GrayDark);
    style.italic = true;
    return style;
}

SpanStyle code_number() {
    return on_code_background(Color::Yellow);
}

}  // namespace tavik::app::ui::markdown::look
