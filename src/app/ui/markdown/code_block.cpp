/*
 * Turns the text of a code block into rows that share one background. Each source line goes
 * through the highlighter, is wrapped to the inner width and padded on both sides, below the rows
 * for the language name when there is one.
 */
#include "app/ui/markdown/code_block.hpp"

#include <algorithm>
#include <string>

#include "app/ui/markdown/code_highlight.hpp"
#include "app/ui/markdown/look.hpp"
#include "app/ui/markdown/wrap.hpp"

namespace tavik::app::ui::markdown {

std::vector<StyledLine> layout_code_block(std::string_view code, std::string_view language,
                                          int width) {
    const int inner = std::max(1, width - 2);
    std::vector<StyledLine> rows;
    // The background runs to the right edge, not only under the text.
    auto add_padded = [&](StyledLine row) {
        // Measured before the margins go in. At width 20 the inner width is 18, so a row of 5
        // columns gets 1 space before it and 13 + 1 after it, 20 in all.
        int fill = std::max(0, inner - display_width(row));
        row.spans.insert(row.spans.begin(), Span{" ", look::code_block(), true});
        row.spans.push_back({std::string(size_t(fill) + 1, ' '), look::code_block(), true});
        rows.push_back(std::move(row));
    };
    if (!language.empty()) {
        for (auto& row : wrap_spans({{std::string(language), look::code_language(), true}}, inner))
            add_padded(std::move(row));
    }
    if (code.empty())
        add_padded({});
    while (!code.empty()) {
        size_t end = code.find('\n');
        std::vector<StyledLine> wrapped =
            wrap_spans(highlight_code_line(code.substr(0, end), language), inner);
        if (wrapped.empty())
            wrapped.emplace_back();  // a blank line of code keeps its row
        for (auto& row : wrapped)
            add_padded(std::move(row));
        // A final newline leaves nothing behind it, so "a\n" gives one row and not two.
        code.remove_prefix(end == std::string_view::npos ? code.size() : end + 1);
    }
    return rows;
}

}  // namespace tavik::app::ui::markdown
