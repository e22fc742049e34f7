#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/markdown/block_splitter.hpp"
#include "app/ui/markdown/output_item.hpp"

namespace tavik::app::ui::markdown {

// The most text one document holds: about a million words, more than any
// reader reads. Laying out one long paragraph takes tens of times its size,
// and a server can stream without end; past this the rest is dropped and a
// line says so.
inline constexpr size_t MAX_DOCUMENT_BYTES = 16 * 1024 * 1024;
// Of it, the block still growing: the layout's cost is in the one block laid
// out again as it grows (finished blocks are laid out once), so an endless
// paragraph or code block stops here.
inline constexpr size_t MAX_OPEN_BLOCK_BYTES = 4 * 1024 * 1024;

// A Markdown text that may keep growing, as a model's answer does. Finished
// top-level blocks are laid out once per width; an update lays out again
// only the unfinished last block, so an update costs the same however long
// the answer has grown.
class MarkdownDocument : public OutputItem {
  public:
    explicit MarkdownDocument(std::string markdown = {});

    // Replaces the text; a text that extends the current one is taken as an
    // append, which keeps the finished blocks.
    void set_markdown(std::string markdown);
    void append(std::string_view more);
    const std::string& raw() const { return raw_; }
    // The text reached MAX_DOCUMENT_BYTES, or its last block
    // MAX_OPEN_BLOCK_BYTES; further text is dropped.
    bool cut() const { return cut_; }

    // The rows at `width` columns; valid until the document changes.
    const std::vector<StyledLine>& lines(int width);
    size_t row_count(int width) override { return lines(width).size(); }
    StyledLine row(int width, size_t index) override { return lines(width)[index]; }
    std::string raw_text() const override { return raw_; }
    std::span<const CodeBlock> code_blocks(int width) override;

    // Blocks laid out so far: shows the cache at work.
    size_t block_layouts() const { return block_layouts_; }

  private:
    // Adds `more` to raw_ up to the bound, then the line that says so.
    void hold(std::string_view more);
    void lay_out_block(size_t begin, size_t end);
    void forget_layout();

    std::string raw_;
    bool cut_ = false;
    BlockSplitter blocks_;
    int width_ = -1;
    std::vector<StyledLine> lines_;
    std::vector<CodeBlock> code_blocks_;  // those shown in `lines_`, in order
    size_t blocks_laid_out_ = 0;          // finished blocks whose rows head `lines_`
    size_t finished_rows_ = 0;            // rows of those blocks
    size_t finished_code_blocks_ = 0;     // code blocks among those rows
    bool tail_laid_out_ = false;
    size_t block_layouts_ = 0;
};

}  // namespace tavik::app::ui::markdown
