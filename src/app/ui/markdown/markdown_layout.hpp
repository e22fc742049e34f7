#pragma once

#include <string_view>
#include <vector>

#include "app/ui/markdown/code_block.hpp"
#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app::ui::markdown {

// Lays Markdown out as rows of at most `width` columns (tables whose
// columns cannot shrink that far excepted). Raw HTML is shown as text, and
// control characters in the source never reach the rows.
std::vector<StyledLine> layout_markdown(std::string_view markdown, int width);

// The rows, and where each code block sits in them, in the order shown.
struct MarkdownLayout {
    std::vector<StyledLine> rows;
    std::vector<CodeBlock> code_blocks;
};
MarkdownLayout layout_markdown_with_code_blocks(std::string_view markdown, int width);

}  // namespace tavik::app::ui::markdown
