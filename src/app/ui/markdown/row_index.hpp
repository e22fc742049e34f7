#pragma once

// Where each row of a long plain text starts, at about four bytes a row. A
// command may print ten million lines of eight bytes each: a record of a
// full offset, a length and flags per row would take twice the text itself.
// Rows are kept in blocks: a block holds the offset of its first row in each
// of the two texts a row may lie in, and a row only its distance from it
// with its two flags packed in 32 bits. A row's length is not kept: every
// row ends at a line break or at the end of its text. Entries live in
// fixed-size nodes, so growing never copies them all.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tavik::app::ui::markdown {

class RowIndex {
  public:
    struct Row {
        size_t begin = 0;
        bool converted = false;  // lies in the side text of converted rows
        bool continues = false;  // a wrapped line goes on in the next row
    };

    size_t size() const { return entries_.size(); }
    void push_back(const Row& row);
    Row operator[](size_t index) const;
    // Keeps the first `count` rows.
    void truncate(size_t count);
    void clear() { truncate(0); }

  private:
    static constexpr size_t BLOCK_ROWS = 256;
    static constexpr uint32_t CONVERTED = 1;
    static constexpr uint32_t CONTINUES = 2;
    static constexpr int FLAG_BITS = 2;
    // The largest distance from a block's base an entry can hold.
    static constexpr size_t MAX_DISTANCE = (size_t(1) << (32 - FLAG_BITS)) - 1;
    static constexpr size_t NO_BASE = SIZE_MAX;

    struct Block {
        size_t first_row;
        size_t base[2];  // by source: 0 the text, 1 the converted rows; NO_BASE until one
    };

    size_t block_of(size_t index) const;

    std::vector<Block> blocks_;
    std::deque<uint32_t> entries_;
};

}  // namespace tavik::app::ui::markdown
