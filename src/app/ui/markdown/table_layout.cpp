/*
 * Turns a table of styled cells into finished screen rows with box-drawing borders. Cells are
 * first measured unwrapped, the widths are then cut to the room the frame leaves, and last each
 * cell is wrapped to its column and drawn line by line between rules. Measuring and drawing both
 * go through wrap_spans, so a line break inside a cell counts the same way in both.
 */
#include "app/ui/markdown/table_layout.hpp"

#include <algorithm>
#include <numeric>

#include "app/ui/markdown/look.hpp"
#include "app/ui/markdown/wrap.hpp"

namespace tavik::app::ui::markdown {
namespace {

constexpr int UNLIMITED = 1 << 20;

struct Borders {
    const char* left;
    const char* middle;
    const char* right;
};

size_t column_count(const Table& table) {
    size_t count = table.alignments.size();
    for (const auto& row : table.rows)
        count = std::max(count, row.size());
    return count;
}

// Starts at 1, so an empty column still has a cell to draw. With UNLIMITED as the width, rows in
// practice end only at "\n", and the longest one counts.
std::vector<int> natural_widths(const Table& table, size_t columns) {
    std::vector<int> widths(columns, 1);
    for (const auto& row : table.rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            for (const auto& line : wrap_spans(row[c], UNLIMITED))
                widths[c] = std::max(widths[c], display_width(line));
        }
    }
    return widths;
}

// Narrow columns keep their natural width; the rest share what is left.
std::vector<int> fit_widths(std::vector<int> natural, int room) {
    if (std::accumulate(natural.begin(), natural.end(), 0) <= room)
        return natural;
    std::vector<size_t> order(natural.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return natural[a] < natural[b]; });
    std::vector<int> widths(natural.size());
    int left = room;
    for (size_t i = 0; i < order.size(); ++i) {
        // Going from narrow to wide hands unused room on: natural {3, 50, 20} in 40 gives 3, then
        // 37/2 = 18, then 19, so {3, 19, 18}. The minimum of 1 holds even when the room is zero or
        // negative, and the table is then wider than asked.
        int share = left / int(order.size() - i);
        widths[order[i]] = std::max(1, std::min(natural[order[i]], share));
        left -= widths[order[i]];
    }
    return widths;
}

Span border(std::string text) {
    return {std::move(text), look::table_border(), true};
}

StyledLine rule_line(const std::vector<int>& widths, Borders borders) {
    std::string text = borders.left;
    for (size_t c = 0; c < widths.size(); ++c) {
        // The 2 covers the blank on either side of the content, which add_cell_line draws.
        for (int i = 0; i < widths[c] + 2; ++i)
            text += "─";
        text += c + 1 < widths.size() ? borders.middle : borders.right;
    }
    return {{border(std::move(text))}};
}

void add_cell_line(StyledLine& out, const StyledLine* content, int width, CellAlign align) {
    // A wide character in a one-column cell makes the gap negative; the max calls below keep that
    // from becoming a huge string length. Centred, a gap of 5 puts 2 blanks before and 3 after.
    int gap = width - (content ? display_width(*content) : 0);
    int before = align == CellAlign::right ? gap : align == CellAlign::center ? gap / 2 : 0;
    out.spans.push_back(border("│ " + std::string(size_t(std::max(0, before)), ' ')));
    if (content)
        out.spans.insert(out.spans.end(), content->spans.begin(), content->spans.end());
    out.spans.push_back(Span{std::string(size_t(std::max(0, gap - before)) + 1, ' '), {}, true});
}

void add_row(std::vector<StyledLine>& out, const std::vector<std::vector<Span>>& row,
             const std::vector<int>& widths, const std::vector<CellAlign>& alignments) {
    std::vector<std::vector<StyledLine>> cells(widths.size());
    size_t height = 1;
    // column_count took the longest row into account, so c stays inside widths. Cells missing from
    // a short row stay empty and are drawn blank.
    for (size_t c = 0; c < row.size(); ++c) {
        cells[c] = wrap_spans(row[c], widths[c]);
        height = std::max(height, cells[c].size());
    }
    for (size_t r = 0; r < height; ++r) {
        StyledLine line;
        for (size_t c = 0; c < widths.size(); ++c) {
            CellAlign align = c < alignments.size() ? alignments[c] : CellAlign::left;
            add_cell_line(line, r < cells[c].size() ? &cells[c][r] : nullptr, widths[c], align);
        }
        line.spans.push_back(border("│"));
        out.push_back(std::move(line));
    }
}

}  // namespace

std::vector<StyledLine> layout_table(const Table& table, int width) {
    size_t columns = column_count(table);
    if (columns == 0)
        return {};
    // Three columns of frame per cell ("│", blank, blank) and the closing "│": two cells need 7.
    int frame = int(columns) * 3 + 1;
    std::vector<int> widths = fit_widths(natural_widths(table, columns), width - frame);
    std::vector<StyledLine> out{rule_line(widths, {"┌", "┬", "┐"})};
    for (size_t r = 0; r < table.rows.size(); ++r) {
        add_row(out, table.rows[r], widths, table.alignments);
        if (r + 1 == table.header_rows && r + 1 < table.rows.size())
            out.push_back(rule_line(widths, {"├", "┼", "┤"}));
    }
    out.push_back(rule_line(widths, {"└", "┴", "┘"}));
    return out;
}

}  // namespace tavik::app::ui::markdown
