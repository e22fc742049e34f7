#pragma once

#include <string>
#include <string_view>

namespace tavik::app::ui::markdown {

// Markdown counts a tab as reaching the next multiple of four columns;
// command output lines up its columns on the terminal's stops of eight.
constexpr int MARKDOWN_TAB_STOP = 4;
constexpr int TERMINAL_TAB_STOP = 8;

// Text from commands, models and servers made safe to draw; the one gate
// between such text and the terminal. Escape sequences are dropped whole,
// in their 7-bit (ESC [, ESC ], ...) and 8-bit (U+009B, U+009D, ...) forms;
// a string sequence (OSC, DCS, ...) without its terminator ends at the
// line's end. Other C1 controls and broken UTF-8 become U+FFFD, C0 controls
// and DEL their control pictures (BEL as "␇"), BiDi embeddings, overrides
// and isolates a visible "<U+202E>", CR and CRLF become LF, and tabs spaces
// up to the next multiple of `tab_stop` columns. Nothing in the result can
// move the cursor, change the title or the clipboard, or reorder or hide
// text.
std::string printable_text(std::string_view text, int tab_stop = TERMINAL_TAB_STOP);

// A byte that draws as itself in one column.
constexpr bool is_printable_ascii(char c) {
    return c >= 0x20 && c < 0x7f;
}

}  // namespace tavik::app::ui::markdown
