#pragma once

// Bracketed paste. With the mode on, the terminal wraps pasted text in
// ESC[200~ … ESC[201~; this decorator gathers it and hands it to the child
// as ONE character event holding the whole text (line breaks as "\n",
// escape sequences and controls made harmless). A pasted line break is
// therefore text, never an enter key that would submit a half-pasted line.

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::app::ui {

inline constexpr const char* BRACKETED_PASTE_ON = "\x1b[?2004h";
inline constexpr const char* BRACKETED_PASTE_OFF = "\x1b[?2004l";

ftxui::Component with_bracketed_paste(ftxui::Component child);

}  // namespace tavik::app::ui
