#pragma once

#include <string_view>
#include <vector>

#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app::ui::markdown {

// Colours one line of a code block: keywords, strings, numbers and line
// comments. A rough guide for the eye, not a parser; code without a
// language is left plain.
std::vector<Span> highlight_code_line(std::string_view line, std::string_view language);

}  // namespace tavik::app::ui::markdown
