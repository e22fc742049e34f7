#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tavik::app::ui::markdown {

// Finds where the top-level blocks of a growing Markdown text end, so that
// finished blocks are laid out once. It cuts only where laying the pieces
// out one by one gives the same rows as laying out the whole: at a line
// that starts at the margin after a blank line, outside fenced code, and
// that does not carry on a list. A block counts as finished only once the
// next one has started on a complete line. Text with link reference
// definitions (which reach every block), with bare CR line ends, or with a
// line that may or may not open a fence (under a table row or a quote) is
// never cut.
class BlockSplitter {
  public:
    // `text` extends the text of the previous call. Returns false when cuts
    // made earlier were taken back.
    bool update(std::string_view text);
    void reset();

    // Ends of the finished blocks; block i spans [end of block i-1, end i).
    const std::vector<size_t>& block_ends() const { return block_ends_; }
    // Where the unfinished last block starts.
    size_t tail_start() const { return block_ends_.empty() ? 0 : block_ends_.back(); }

  private:
    std::vector<size_t> block_ends_;
    bool uncuttable_ = false;
};

}  // namespace tavik::app::ui::markdown
