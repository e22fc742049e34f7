#pragma once

// Text measured in terminal cells (CJK characters and most emoji take two).
// Making text from commands, models or servers safe to print is
// markdown::printable_text's job.

#include <string>
#include <string_view>

namespace tavik::app::ui {

// Width of `text` in terminal cells.
int display_width(std::string_view text);

// `text` cut to at most `width` cells, ending with "…" when it was cut.
std::string truncate_to_width(std::string_view text, int width);

}  // namespace tavik::app::ui
