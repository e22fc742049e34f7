/*
 * Keeps a list of items and draws the slice of their rows that fits the screen. Positions are
 * pairs of item index and row within that item; valid() repairs one after items change and moved()
 * steps it across item borders. render() records the size and, in visible_, the position behind
 * each drawn row. Scrolling needs that size, while clicks and selections look cells up in
 * visible_, so both work on the last frame. While following_ is set, top_ is stale and the top is
 * worked out from the end instead.
 */
#include "app/ui/markdown/output_view.hpp"

#include <algorithm>
#include <tuple>

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/string.hpp>

#include "app/ui/markdown/line_element.hpp"

namespace tavik::app::ui::markdown {
namespace {

// The content of `line` drawn in columns [first, last].
std::string cells_text(const StyledLine& line, int first, int last) {
    std::string text;
    int column = 0;
    for (const auto& span : line.spans) {
        // Utf8ToGlyphs() gives one entry per cell, with an empty string after a full-width glyph,
        // so counting entries counts columns. A wide glyph in columns 2 and 3 is left out when
        // `first` is 3.
        std::vector<std::string> glyphs = ftxui::Utf8ToGlyphs(span.text);
        for (const auto& glyph : glyphs) {
            if (!span.decoration && column >= first && column <= last)
                text += glyph;
            ++column;
        }
    }
    return text;
}

}  // namespace

// The caller shares ownership and may go on changing the item: render() asks it for its rows anew
// each frame.
std::shared_ptr<PlainText> OutputView::add_text(std::string text, SpanStyle style) {
    auto item = std::make_shared<PlainText>(std::move(text), std::move(style));
    add(item);
    return item;
}

std::shared_ptr<MarkdownDocument> OutputView::add_markdown(std::string markdown) {
    auto item = std::make_shared<MarkdownDocument>(std::move(markdown));
    add(item);
    return item;
}

void OutputView::add(std::shared_ptr<OutputItem> item, ftxui::Decorator row_style) {
    // The address is read here because the push below moves `item` away.
    if (row_style)
        row_styles_[item.get()] = std::move(row_style);
    items_.push_back(std::move(item));
}

// Drops everything that refers to items by index or address along with them, and follows the end
// again; the last frame's size stays.
void OutputView::clear() {
    items_.clear();
    row_styles_.clear();
    visible_.clear();
    following_ = true;
    top_ = {};
    forget_choice();
}

bool OutputView::remove(const std::shared_ptr<OutputItem>& item) {
    auto found = std::find(items_.rbegin(), items_.rend(), item);
    if (found == items_.rend())
        return false;
    // Turns the reverse iterator into an index: for the last of 5 items the distance to rend() is
    // 5, giving 4.
    const size_t index = size_t(std::distance(found, items_.rend())) - 1;
    // Comes before the erase below, as `item` may be a reference into items_ obtained from item().
    // A style left behind could also pass to a later item allocated at the same address.
    row_styles_.erase(item.get());
    items_.erase(items_.begin() + long(index));
    // Positions past the removed item move up by one.
    if (top_.item > index)
        --top_.item;
    else if (top_.item == index)
        top_.row = 0;
    top_ = valid(top_);
    if (chosen_ && *chosen_ == index)
        forget_choice();
    else if (chosen_ && *chosen_ > index)
        --*chosen_;
    // Its entries hold the old indices, so until the next frame clicks and selections find no
    // rows.
    visible_.clear();
    return true;
}

bool OutputView::contains(const std::shared_ptr<OutputItem>& item) const {
    // Searched from the end: the blocks asked about are the recent ones.
    return std::find(items_.rbegin(), items_.rend(), item) != items_.rend();
}

size_t OutputView::rows_of(size_t item) const {
    return items_[item]->row_count(width_);
}

// Searches from `from` in direction `step` (1 or -1). Stepping below 0 wraps to a huge index,
// which ends the loop just as running past the end does; callers may therefore pass 0 - 1.
std::optional<size_t> OutputView::non_empty_item(size_t from, int step) const {
    for (size_t i = from; i < items_.size(); i += size_t(step)) {
        if (rows_of(i) > 0)
            return i;
    }
    return std::nullopt;
}

// The nearest row that exists: items may have shrunk or been replaced
// since the position was taken.
OutputView::RowPosition OutputView::valid(RowPosition position) const {
    if (position.item < items_.size()) {
        size_t rows = rows_of(position.item);
        if (position.row < rows)
            return position;
        if (rows > 0)
            return {position.item, rows - 1};
        if (auto next = non_empty_item(position.item + 1, 1))
            return {*next, 0};
    }
    // Reached when no row exists at or after the position. An index past the end, as top_for_end()
    // passes, becomes the last row of all; without any rows the result is {0, 0}.
    if (auto last = non_empty_item(std::min(position.item, items_.size()) - 1, -1))
        return {*last, rows_of(*last) - 1};
    return {};
}

// Steps `delta` rows down, or up if negative, stopping at the last or first row. With items of 3
// and 2 rows, {0, 1} moved by 2 has room for 1, spends 2 on reaching {1, 0} and is done. Only
// items passed on the way are asked for their row count.
OutputView::RowPosition OutputView::moved(RowPosition position, long delta) const {
    RowPosition at = valid(position);
    // After valid() this holds only if no item has rows; going on would underflow the subtraction
    // for `room`.
    if (items_.empty() || rows_of(at.item) == 0)
        return at;
    while (delta > 0) {
        size_t room = rows_of(at.item) - at.row - 1;
        if (size_t(delta) <= room) {
            at.row += size_t(delta);
            return at;
        }
        auto next = non_empty_item(at.item + 1, 1);
        if (!next) {
            at.row += room;
            return at;
        }
        // The extra 1 is the step from this item's last row to the next one's first.
        delta -= long(room) + 1;
        at = {*next, 0};
    }
    while (delta < 0) {
        if (size_t(-delta) <= at.row) {
            at.row -= size_t(-delta);
            return at;
        }
        delta += long(at.row) + 1;
        auto previous = at.item == 0 ? std::nullopt : non_empty_item(at.item - 1, -1);
        if (!previous) {
            at.row = 0;
            return at;
        }
        at = {*previous, rows_of(*previous) - 1};
    }
    return at;
}

// The last row, then up by one less than the height: 10 lines go back 9 rows. With less content
// than that, moved() stops at the first row.
OutputView::RowPosition OutputView::top_for_end() const {
    return moved({items_.size(), 0}, 1 - long(std::max(1, height_)));
}

bool OutputView::shows_end_from(RowPosition top) const {
    RowPosition top_at_end = top_for_end();
    return top.item > top_at_end.item || (top.item == top_at_end.item && top.row >= top_at_end.row);
}

void OutputView::scroll_up(int rows) {
    if (width_ == 0)
        return;
    // top_ is not kept up to date while following, so the start is taken from the end. If all rows
    // fit anyway, render() turns following back on.
    top_ = moved(following_ ? top_for_end() : top_, -long(rows));
    following_ = false;
}

void OutputView::scroll_down(int rows) {
    if (width_ == 0 || following_)
        return;
    top_ = moved(top_, long(rows));
    // The move may go past the top that fills the last screen; following then makes render() draw
    // from top_for_end() again.
    following_ = shows_end_from(top_);
}

void OutputView::scroll_to_top() {
    top_ = {};
    following_ = false;
}

void OutputView::scroll_to_end() {
    following_ = true;
}

ftxui::Element OutputView::render(int width, int height) {
    // At least 1, so a width_ of 0 means that no frame has been drawn yet.
    width_ = std::max(1, width);
    height_ = std::max(0, height);
    // A taller window or shrunken items can bring the end into view without any scrolling.
    if (!following_ && shows_end_from(valid(top_)))
        following_ = true;
    RowPosition at = following_ ? top_for_end() : valid(top_);
    if (!following_)
        top_ = at;
    visible_.clear();
    ftxui::Elements rows;
    for (size_t i = at.item; i < items_.size() && int(visible_.size()) < height_; ++i) {
        const size_t count = items_[i]->row_count(width_);
        const auto styled = row_styles_.find(items_[i].get());
        const CodeBlock* chosen_block = chosen_ == i ? chosen_code_block() : nullptr;
        // Only the first item shown can start partway down; those after it start at row 0.
        for (size_t r = i == at.item ? at.row : 0; r < count && int(visible_.size()) < height_;
             ++r) {
            visible_.push_back({i, r});
            StyledLine line = items_[i]->row(width_, r);
            if (chosen_block && chosen_block->copy_mark_column && r == chosen_block->first_row)
                show_chosen(line, *chosen_block->copy_mark_column);
            ftxui::Element row = line_element(line);
            rows.push_back(styled == row_styles_.end() ? row : row | styled->second);
        }
    }
    return ftxui::vbox(std::move(rows));
}

std::optional<size_t> OutputView::item_at(int row) const {
    if (row < 0 || size_t(row) >= visible_.size())
        return std::nullopt;
    return visible_[size_t(row)].item;
}

OutputView::ClickTarget OutputView::choose_at(int row, int column) {
    if (row < 0 || size_t(row) >= visible_.size())
        return ClickTarget::nothing;
    const RowPosition at = visible_[size_t(row)];
    forget_choice();
    chosen_ = at.item;
    // Blocks come top to bottom: the one hit is the last starting at or
    // above the row, if the row is still inside it.
    const std::span<const CodeBlock> blocks = items_[at.item]->code_blocks(width_);
    // With blocks of 4 rows at row 2 and 3 rows at row 10, rows 4 and 7 both find the first block;
    // row 4 is inside it, but row 7 is past its end at 6 and chooses the entry.
    auto after = std::upper_bound(blocks.begin(), blocks.end(), at.row,
                                  [](size_t r, const CodeBlock& b) { return r < b.first_row; });
    if (after == blocks.begin())
        return ClickTarget::entry;
    const CodeBlock& block = *(after - 1);
    if (at.row >= block.first_row + block.row_count)
        return ClickTarget::entry;
    chosen_block_ = size_t(after - 1 - blocks.begin());
    return at.row == block.first_row && on_copy_mark(block, column) ? ClickTarget::copy_mark
                                                                    : ClickTarget::code_block;
}

// The text may have been replaced since the click: a block no longer there
// leaves the whole item chosen.
const CodeBlock* OutputView::chosen_code_block() {
    if (!chosen_ || !chosen_block_)
        return nullptr;
    const std::span<const CodeBlock> blocks = items_[*chosen_]->code_blocks(width_);
    return *chosen_block_ < blocks.size() ? &blocks[*chosen_block_] : nullptr;
}

void OutputView::forget_choice() {
    chosen_.reset();
    chosen_block_.reset();
}

std::string OutputView::copy_text() {
    if (items_.empty())
        return {};
    if (const CodeBlock* block = chosen_code_block())
        return block->source;
    return items_[chosen_.value_or(items_.size() - 1)]->raw_text();
}

std::string OutputView::selected_text(int from_row, int from_column, int to_row,
                                      int to_column) const {
    // A selection dragged backwards is put in reading order, by row first and then by column.
    if (std::tie(to_row, to_column) < std::tie(from_row, from_column)) {
        std::swap(from_row, to_row);
        std::swap(from_column, to_column);
    }
    from_row = std::max(0, from_row);
    // With no rows drawn this is -1 and the loop does not run.
    to_row = std::min(to_row, int(visible_.size()) - 1);
    std::string text;
    for (int r = from_row; r <= to_row; ++r) {
        RowPosition at = visible_[size_t(r)];
        if (at.row >= items_[at.item]->row_count(width_))
            continue;  // the item changed since the frame was drawn
        const StyledLine line = items_[at.item]->row(width_, at.row);
        int first = r == from_row ? from_column : 0;
        int last = r == to_row ? to_column : width_;
        text += cells_text(line, first, last);
        // A wrapped row joins the next without a line break only if that row belongs to the same
        // item.
        bool joined = line.continues && r + 1 < int(visible_.size()) &&
                      visible_[size_t(r) + 1].item == at.item;
        if (r < to_row && !joined)
            text += '\n';
    }
    return text;
}

}  // namespace tavik::app::ui::markdown
