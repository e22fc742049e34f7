#pragma once

#include <vector>

#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app::ui::markdown {

enum class CellAlign { left, center, right };

struct Table {
    std::vector<CellAlign> alignments;                 // one per column
    std::vector<std::vector<std::vector<Span>>> rows;  // rows of cells
    size_t header_rows = 0;                            // the first rows form the header
};

// Draws a bordered table in at most `width` columns when it can: columns
// take their natural width and, when that is too wide, share the room so
// narrow columns stay whole and wide ones wrap.
std::vector<StyledLine> layout_table(const Table& table, int width);

}  // namespace tavik::app::ui::markdown
