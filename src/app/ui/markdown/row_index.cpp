#include "app/ui/markdown/row_index.hpp"

#include <algorithm>

namespace tavik::app::ui::markdown {

// A row far from its block's base (a block of rows spanning a gigabyte)
// opens a block of its own: blocks hold at most BLOCK_ROWS rows, not exactly
// as many, and are found by their first row.
void RowIndex::push_back(const Row& row) {
    const int source = row.converted ? 1 : 0;
    auto fits = [&](const Block& block) {
        const size_t base = block.base[source];
        return base == NO_BASE || (row.begin >= base && row.begin - base <= MAX_DISTANCE);
    };
    if (blocks_.empty() || entries_.size() - blocks_.back().first_row >= BLOCK_ROWS ||
        !fits(blocks_.back())) {
        blocks_.push_back({entries_.size(), {NO_BASE, NO_BASE}});
    }
    Block& block = blocks_.back();
    if (block.base[source] == NO_BASE)
        block.base[source] = row.begin;
    const auto distance = uint32_t(row.begin - block.base[source]);
    entries_.push_back(distance << FLAG_BITS | (row.converted ? CONVERTED : 0) |
                       (row.continues ? CONTINUES : 0));
}

size_t RowIndex::block_of(size_t index) const {
    auto after =
        std::upper_bound(blocks_.begin(), blocks_.end(), index,
                         [](size_t at, const Block& block) { return at < block.first_row; });
    return size_t(after - blocks_.begin()) - 1;
}

RowIndex::Row RowIndex::operator[](size_t index) const {
    const uint32_t entry = entries_[index];
    const Block& block = blocks_[block_of(index)];
    const bool converted = entry & CONVERTED;
    return {block.base[converted ? 1 : 0] + (entry >> FLAG_BITS), converted,
            (entry & CONTINUES) != 0};
}

void RowIndex::truncate(size_t count) {
    if (count >= entries_.size())
        return;
    entries_.resize(count);
    if (count == 0) {
        blocks_.clear();
        return;
    }
    // The last block kept keeps its bases; a row pushed again that lies
    // before one opens a block of its own.
    blocks_.resize(block_of(count - 1) + 1);
}

}  // namespace tavik::app::ui::markdown
