#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app::ui::markdown {

// The mark a click on copies a code block with.
inline constexpr std::string_view COPY_MARK = "copy";

// A fenced or indented code block set apart on its own background, one
// column in from each side. Its top row names its language (when named) and
// carries the copy mark at its right end, when the width has room for it.
struct CodeBlockLayout {
    std::vector<StyledLine> rows;
    std::optional<int> copy_mark_column;  // in the block's own columns
};
CodeBlockLayout layout_code_block(std::string_view code, std::string_view language, int width);

// Where a laid-out code block sits among the rows of a document, and the
// code it shows, as one text: what copying the block takes.
struct CodeBlock {
    size_t first_row = 0;
    size_t row_count = 0;
    std::optional<int> copy_mark_column;  // in the row's columns, on the first row
    std::string source;

    bool operator==(const CodeBlock&) const = default;
};

// `source` as copied: the code without the line break that ends its last
// line, so a pasted command waits for Enter.
std::string copied_source(std::string code);

// Shows the copy mark of the block's first row as chosen.
void show_chosen(StyledLine& first_row, int copy_mark_column);

// Whether `column` of the block's first row falls on its copy mark.
bool on_copy_mark(const CodeBlock& block, int column);

}  // namespace tavik::app::ui::markdown
