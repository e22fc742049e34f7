#pragma once

#include <span>
#include <string>
#include <vector>

#include "app/ui/markdown/code_block.hpp"
#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app::ui::markdown {

// One entry of the output area. Items keep their laid-out rows for the last
// width asked, so drawing a frame does not lay out again what is unchanged;
// a frame asks only for the rows it shows.
class OutputItem {
  public:
    virtual ~OutputItem() = default;

    // How many rows the item takes at `width` columns.
    virtual size_t row_count(int width) = 0;
    // Row `index` (below row_count(width)) at `width` columns.
    virtual StyledLine row(int width, size_t index) = 0;
    // The text as it was given, for copying the whole item.
    virtual std::string raw_text() const = 0;
    // The code blocks among the rows at `width` columns, top to bottom.
    virtual std::span<const CodeBlock> code_blocks(int /*width*/) { return {}; }

    // Every row at `width` columns.
    std::vector<StyledLine> rows(int width) {
        std::vector<StyledLine> all;
        const size_t count = row_count(width);
        all.reserve(count);
        for (size_t i = 0; i < count; ++i)
            all.push_back(row(width, i));
        return all;
    }
};

}  // namespace tavik::app::ui::markdown
