#pragma once

#include <string>
#include <string_view>

namespace tavik::log {

// `text` with every control character except line feed and tab written as
// a visible escape: C0 controls and DEL as "\x1b", C1 controls (U+0080 to
// U+009F) as "\u009b". A user name or an answer from a server can hold
// terminal sequences (a title, the clipboard); in the log they stay
// readable text, and whoever prints the log prints no sequence.
std::string escape_control_characters(std::string_view text);

}  // namespace tavik::log
