#pragma once

#include <vector>

#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app::ui::markdown {

// `element` drawn in `style`.
ftxui::Element apply_style(ftxui::Element element, const SpanStyle& style);

ftxui::Element line_element(const StyledLine& line);

// Laid-out rows as a block, e.g. a whole Markdown document outside the
// output area.
ftxui::Element lines_element(const std::vector<StyledLine>& lines);

}  // namespace tavik::app::ui::markdown
