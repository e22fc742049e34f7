#pragma once

#include <string>
#include <vector>

#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app::ui::markdown {

// One entry of the output area. Items keep their laid-out rows for the last
// width asked, so drawing a frame does not lay out again what is unchanged.
class OutputItem {
  public:
    virtual ~OutputItem() = default;

    // The rows at `width` columns; valid until the item changes.
    virtual const std::vector<StyledLine>& lines(int width) = 0;
    // The text as it was given, for copying the whole item.
    virtual std::string raw_text() const = 0;
};

}  // namespace tavik::app::ui::markdown
