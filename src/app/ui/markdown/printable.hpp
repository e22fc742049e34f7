#pragma once

#include <string>
#include <string_view>

namespace tavik::app::ui::markdown {

// Markdown counts a tab as reaching the next multiple of four columns;
// command output lines up its columns on the terminal's stops of eight.
constexpr int MARKDOWN_TAB_STOP = 4;
constexpr int TERMINAL_TAB_STOP = 8;

// Text from commands and models made safe to draw: escape sequences are
// dropped, CR and CRLF become LF, tabs become spaces up to the next multiple
// of `tab_stop` columns, other control characters are shown as their
// control pictures (BEL as "␇"), and broken UTF-8 as U+FFFD. Nothing in the
// result can move the cursor or change the terminal's state.
std::string printable_text(std::string_view text, int tab_stop);

}  // namespace tavik::app::ui::markdown
