#pragma once

// A multi-line text editor that colours JSON as it is typed: keys, strings,
// numbers, literals and punctuation each in their own colour. Arrows, Home,
// End, Backspace, Delete, Enter and pasted text edit it; a click places the
// caret, the wheel moves it.

#include <functional>
#include <string>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::app::tools {

// Edits `content` (owned by the caller, who keeps it alive); `on_change`
// runs after every edit. `rows` is the visible height.
ftxui::Component JsonTextArea(std::string* content, std::function<void()> on_change, int rows);

}  // namespace tavik::app::tools
