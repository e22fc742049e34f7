#pragma once

#include <vector>

#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app::ui::markdown {

// Breaks styled text into rows of at most `width` columns. Rows break at
// spaces and beside wide characters (Chinese text has no spaces); a word
// longer than a row is cut. "\n" ends a source line. Spaces at a soft break
// are dropped, spaces that start a source line are kept as its indentation.
// A final "\n" adds no empty row, and empty text gives no rows.
std::vector<StyledLine> wrap_spans(const std::vector<Span>& content, int width);

}  // namespace tavik::app::ui::markdown
