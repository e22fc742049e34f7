#pragma once

// Text that comes from commands, models or servers is shown as text: nothing
// in it may drive the terminal. These helpers make it printable and measure
// it in terminal cells (CJK characters and most emoji take two).

#include <string>
#include <string_view>

namespace tavik::app::ui {

// `text` made safe to print: escape sequences (CSI, OSC, DCS and their 8-bit
// forms) removed, CR and CRLF turned into LF, tabs expanded to 8-column stops,
// other C0 controls and DEL shown as their Unicode control pictures, C1
// controls dropped, ill-formed UTF-8 replaced by U+FFFD.
std::string sanitize_for_terminal(std::string_view text);

// Width of `text` in terminal cells.
int display_width(std::string_view text);

// `text` cut to at most `width` cells, ending with "…" when it was cut.
std::string truncate_to_width(std::string_view text, int width);

}  // namespace tavik::app::ui
