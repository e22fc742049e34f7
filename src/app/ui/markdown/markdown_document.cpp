/*
 * Holds a growing Markdown text within fixed bounds and caches its rows for one width. New text
 * goes through hold(), after which the block splitter is brought up to date; lines() then lays out
 * the blocks that were finished since the last call and the open tail. The text, the splitter's
 * offsets and the cached rows have to agree, so whenever the splitter reports that its earlier
 * blocks no longer stand, the cache is dropped.
 */
#include "app/ui/markdown/markdown_document.hpp"

#include <algorithm>

#include "app/ui/markdown/markdown_layout.hpp"
#include "i18n/manager.hpp"
#include "sys/utf8.hpp"

namespace tavik::app::ui::markdown {

MarkdownDocument::MarkdownDocument(std::string markdown) {
    // A text this small cannot break either bound, so it is moved in without the checks of hold().
    if (markdown.size() <= MAX_OPEN_BLOCK_BYTES)
        raw_ = std::move(markdown);
    else
        hold(markdown);
    blocks_.update(raw_);
}

void MarkdownDocument::hold(std::string_view more) {
    while (true) {
        // The std::min keeps the unsigned subtraction from wrapping below zero.
        const size_t text_room = MAX_DOCUMENT_BYTES - std::min(raw_.size(), MAX_DOCUMENT_BYTES);
        const size_t open_block = raw_.size() - blocks_.tail_start();
        const size_t block_room = MAX_OPEN_BLOCK_BYTES - std::min(open_block, MAX_OPEN_BLOCK_BYTES);
        const size_t room = std::min(text_room, block_room);
        if (more.size() <= room) {
            // The splitter has not seen this last piece yet; the callers run blocks_.update()
            // after hold().
            raw_ += more;
            return;
        }
        // What fits goes in first: the blocks it finishes make room again.
        const size_t taken = sys::character_boundary_before(more, room);
        // Not even one whole character fits, so the rest is dropped.
        if (taken == 0)
            break;
        raw_ += more.substr(0, taken);
        more.remove_prefix(taken);
        if (!blocks_.update(raw_))
            forget_layout();
    }
    raw_ += "\n\n";
    if (raw_.size() - blocks_.tail_start() >= MAX_OPEN_BLOCK_BYTES) {
        raw_ += _("[the rest is not shown: one block of the text is larger than {size} MiB]",
                  {{"size", MAX_OPEN_BLOCK_BYTES / (1024 * 1024)}});
    } else {
        raw_ += _("[the rest is not shown: the text is larger than {size} MiB]",
                  {{"size", MAX_DOCUMENT_BYTES / (1024 * 1024)}});
    }
    cut_ = true;
}

void MarkdownDocument::set_markdown(std::string markdown) {
    // An equal text counts as an extension too: append() then gets nothing and the layout stays.
    if (markdown.size() >= raw_.size() && std::string_view(markdown).starts_with(raw_)) {
        append(std::string_view(markdown).substr(raw_.size()));
        return;
    }
    raw_.clear();
    cut_ = false;
    // Must come before hold(), which subtracts tail_start() from the size of the text just
    // cleared.
    blocks_.reset();
    forget_layout();
    hold(markdown);
    blocks_.update(raw_);
}

void MarkdownDocument::append(std::string_view more) {
    if (more.empty() || cut_)
        return;
    hold(more);
    if (!blocks_.update(raw_))
        forget_layout();
    tail_laid_out_ = false;
}

void MarkdownDocument::forget_layout() {
    width_ = -1;
    lines_.clear();
    code_blocks_.clear();
    blocks_laid_out_ = 0;
    finished_rows_ = 0;
    finished_code_blocks_ = 0;
    tail_laid_out_ = false;
}

const std::vector<StyledLine>& MarkdownDocument::lines(int width) {
    if (width != width_) {
        forget_layout();
        width_ = width;
    }
    const auto& ends = blocks_.block_ends();
    if (blocks_laid_out_ < ends.size() || !tail_laid_out_) {
        // Cuts off the rows of the old tail. Its text is laid out again below, as finished blocks,
        // as the new tail or as both.
        lines_.resize(finished_rows_);
        code_blocks_.resize(finished_code_blocks_);
        // With ends at 10 and 25 the blocks are 0 to 10 and 10 to 25, and the tail starts after
        // them.
        for (; blocks_laid_out_ < ends.size(); ++blocks_laid_out_)
            lay_out_block(blocks_laid_out_ == 0 ? 0 : ends[blocks_laid_out_ - 1],
                          ends[blocks_laid_out_]);
        // Counted before the tail is added, so that the next call removes the tail's rows and
        // nothing else.
        finished_rows_ = lines_.size();
        finished_code_blocks_ = code_blocks_.size();
        lay_out_block(blocks_.tail_start(), raw_.size());
        tail_laid_out_ = true;
    }
    return lines_;
}

std::span<const CodeBlock> MarkdownDocument::code_blocks(int width) {
    lines(width);
    return code_blocks_;
}

// Blocks are laid out apart, so the blank row that parts top-level blocks
// is put in here.
void MarkdownDocument::lay_out_block(size_t begin, size_t end) {
    ++block_layouts_;
    MarkdownLayout block =
        layout_markdown_with_code_blocks(std::string_view(raw_).substr(begin, end - begin), width_);
    if (block.rows.empty())
        return;
    if (!lines_.empty())
        lines_.emplace_back();
    // Rows are counted from the block's own start, so they move by the rows already there: with 7
    // of them, row 2 becomes row 9. This has to happen before the insert changes the size.
    for (auto& code : block.code_blocks) {
        code.first_row += lines_.size();
        code_blocks_.push_back(std::move(code));
    }
    lines_.insert(lines_.end(), std::make_move_iterator(block.rows.begin()),
                  std::make_move_iterator(block.rows.end()));
}

}  // namespace tavik::app::ui::markdown
