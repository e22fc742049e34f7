#pragma once

#include <string_view>
#include <vector>

#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app::ui::markdown {

// A fenced or indented code block set apart on its own background, one
// column in from each side, with its language (when named) above it.
std::vector<StyledLine> layout_code_block(std::string_view code, std::string_view language,
                                          int width);

}  // namespace tavik::app::ui::markdown
