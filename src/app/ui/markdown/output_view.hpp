#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/markdown/markdown_document.hpp"
#include "app/ui/markdown/output_item.hpp"
#include "app/ui/markdown/plain_text.hpp"

namespace tavik::app::ui::markdown {

// The scrolling output area: plain text and Markdown items, one below the
// other. It follows the end as items grow until the user scrolls up, and
// again once they scroll back down to the end. A frame lays out and draws
// only the rows it shows, so its cost does not grow with the history.
class OutputView {
  public:
    std::shared_ptr<PlainText> add_text(std::string text, SpanStyle style = {});
    std::shared_ptr<MarkdownDocument> add_markdown(std::string markdown);
    // `row_style` decorates every row of the item: a block that must stand
    // out from the answers around it (tool steps) keeps its look while it
    // scrolls, row by row.
    void add(std::shared_ptr<OutputItem> item, ftxui::Decorator row_style = nullptr);
    void clear();
    // Takes one item out (a block that only stood for a moment); false when
    // it is not there.
    bool remove(const std::shared_ptr<OutputItem>& item);
    bool contains(const std::shared_ptr<OutputItem>& item) const;

    size_t size() const { return items_.size(); }
    const std::shared_ptr<OutputItem>& item(size_t index) const { return items_.at(index); }

    // Scrolling counts rows of the last frame's width; before the first
    // frame there is nothing to scroll.
    bool following_end() const { return following_; }
    void scroll_up(int rows);
    void scroll_down(int rows);
    void scroll_to_top();
    void scroll_to_end();

    ftxui::Element render(int width, int height);

    // Rows and columns below count from the top left of the last frame.
    std::optional<size_t> item_at(int row) const;
    // What a click landed on.
    enum class ClickTarget { nothing, entry, code_block, copy_mark };
    // A click on a cell chooses what copy_text() takes: the code block under
    // it, else the item shown at `row`. A click on no item changes nothing.
    ClickTarget choose_at(int row, int column);
    // What copying the view takes when nothing is selected: the source of
    // the chosen code block, else the whole text of the chosen item, else
    // of the newest one; empty without items.
    std::string copy_text();
    // The text between two cells, both included, without decoration such
    // as bullets and borders; wrapped rows are joined back together.
    std::string selected_text(int from_row, int from_column, int to_row, int to_column) const;

  private:
    struct RowPosition {
        size_t item = 0;
        size_t row = 0;
    };

    size_t rows_of(size_t item) const;
    const CodeBlock* chosen_code_block();
    void forget_choice();
    std::optional<size_t> non_empty_item(size_t from, int step) const;
    RowPosition valid(RowPosition position) const;
    RowPosition moved(RowPosition position, long delta) const;
    RowPosition top_for_end() const;
    bool shows_end_from(RowPosition top) const;

    std::vector<std::shared_ptr<OutputItem>> items_;
    std::unordered_map<const OutputItem*, ftxui::Decorator> row_styles_;
    bool following_ = true;
    RowPosition top_;  // the first row shown while not following
    int width_ = 0;
    int height_ = 0;
    std::vector<RowPosition> visible_;
    std::optional<size_t> chosen_;
    std::optional<size_t> chosen_block_;  // among the code blocks of the chosen item
};

}  // namespace tavik::app::ui::markdown
