/*
 * Lays out a code block as padded rows of styled spans, and handles the copy mark in its top row.
 * The layout reports the column where it put the mark; highlighting the mark and testing a click
 * both work from such a column, so the three must agree on the mark's width and on its being a
 * span of its own.
 */
#include "app/ui/markdown/code_block.hpp"

#include <algorithm>
#include <string>

#include "app/ui/markdown/code_highlight.hpp"
#include "app/ui/markdown/look.hpp"
#include "app/ui/markdown/wrap.hpp"

namespace tavik::app::ui::markdown {
namespace {

constexpr int MARK_WIDTH = int(COPY_MARK.size());

}  // namespace

CodeBlockLayout layout_code_block(std::string_view code, std::string_view language, int width) {
    // One column of padding on each side; at least one is left to wrap the code to.
    const int inner = std::max(1, width - 2);
    CodeBlockLayout layout;
    std::vector<StyledLine>& rows = layout.rows;
    // The background runs to the right edge, not only under the text.
    auto add_padded = [&](StyledLine row) {
        // Clamped at zero, since a negative fill would turn into a huge size_t below.
        int fill = std::max(0, inner - display_width(row));
        row.spans.insert(row.spans.begin(), Span{" ", look::code_block(), true});
        row.spans.push_back({std::string(size_t(fill) + 1, ' '), look::code_block(), true});
        rows.push_back(std::move(row));
    };
    // The language keeps a column's gap before the mark; a block too narrow
    // for both goes without the mark.
    const int language_room = inner - MARK_WIDTH - 1;
    // Without a language the mark needs 4 columns inside the padding, with one it needs 6.
    const bool marked = language.empty() ? inner >= MARK_WIDTH : language_room >= 1;
    std::vector<StyledLine> header;
    if (!language.empty())
        header = wrap_spans({{std::string(language), look::code_language(), true}},
                            marked ? language_room : inner);
    if (marked) {
        if (header.empty())
            header.emplace_back();
        StyledLine& top = header.front();
        // For "cpp" at width 20, inner is 18 and the fill 18 - 4 - 3 = 11. The mark then starts at
        // column 15, counting the left padding that add_padded puts in later.
        const int fill = inner - MARK_WIDTH - display_width(top);
        top.spans.push_back({std::string(size_t(fill), ' '), look::code_block(), true});
        top.spans.push_back({std::string(COPY_MARK), look::copy_mark(), true});
        layout.copy_mark_column = 1 + inner - MARK_WIDTH;
    }
    for (auto& row : header)
        add_padded(std::move(row));
    // An empty block still shows one row of background.
    if (code.empty())
        add_padded({});
    // A line break ends a line and starts none: "a\n" gives one row, "a\n\n" two.
    while (!code.empty()) {
        size_t end = code.find('\n');
        std::vector<StyledLine> wrapped =
            wrap_spans(highlight_code_line(code.substr(0, end), language), inner);
        if (wrapped.empty())
            wrapped.emplace_back();  // a blank line of code keeps its row
        for (auto& row : wrapped)
            add_padded(std::move(row));
        code.remove_prefix(end == std::string_view::npos ? code.size() : end + 1);
    }
    return layout;
}

std::string copied_source(std::string code) {
    // Just one line break goes; blank lines before it are kept.
    if (code.ends_with('\n'))
        code.pop_back();
    return code;
}

void show_chosen(StyledLine& first_row, int copy_mark_column) {
    int column = 0;
    for (auto& span : first_row.spans) {
        // Column and text must both match, so a language named "copy" at the left is not mistaken
        // for the mark.
        if (column == copy_mark_column && span.text == COPY_MARK) {
            span.style = look::chosen_copy_mark();
            return;
        }
        column += display_width(span.text);
    }
}

bool on_copy_mark(const CodeBlock& block, int column) {
    // The end is exclusive: a mark at column 15 covers 15 to 18. The row is not checked here, that
    // is up to the caller.
    return block.copy_mark_column && column >= *block.copy_mark_column &&
           column < *block.copy_mark_column + MARK_WIDTH;
}

}  // namespace tavik::app::ui::markdown
