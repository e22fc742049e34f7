/*
 * Draws a long list by building elements for just the rows that fit. FTXUI first asks the node for
 * its size, which it answers without looking at the rows, and then assigns a box; at that point
 * first_visible_row() picks the window and the rows are made through the callback. A proportional
 * bar is added when some rows stay hidden.
 */
#include "app/tools/visible_rows.hpp"

#include <algorithm>
#include <utility>

#include <ftxui/dom/elements.hpp>
#include <ftxui/dom/node.hpp>

namespace tavik::app::tools {
namespace {

// The rows are made once the box is known: the requirement asks for no
// height at all, so no parent ever has to fit the whole list.
class VisibleRows : public ftxui::Node {
  public:
    VisibleRows(std::size_t count, std::size_t cursor,
                std::function<ftxui::Element(std::size_t)> row, ftxui::Box* box)
        : count_(count), cursor_(cursor), row_(std::move(row)), box_out_(box) {}

    void ComputeRequirement() override {
        requirement_ = {};
        requirement_.min_x = 1;
        requirement_.min_y = count_ > 0 ? 1 : 0;
        requirement_.flex_grow_x = requirement_.flex_grow_y = 1;
        requirement_.flex_shrink_x = requirement_.flex_shrink_y = 1;
    }

    void SetBox(ftxui::Box box) override {
        using namespace ftxui;
        Node::SetBox(box);
        // Written before the early return, so the caller learns the box even when no row fits or
        // the list is empty.
        if (box_out_ != nullptr)
            *box_out_ = box;
        const int height = box.y_max - box.y_min + 1;
        children_.clear();
        if (height <= 0 || count_ == 0)
            return;
        const std::size_t first = first_visible_row(count_, cursor_, height);
        const std::size_t end = std::min(count_, first + static_cast<std::size_t>(height));
        Elements rows;
        for (std::size_t i = first; i < end; ++i)
            rows.push_back(row_(i));
        Element shown = vbox(std::move(rows));
        if (end - first < count_)
            shown = hbox({std::move(shown) | flex, scroll_bar(first, height)});
        // The rows did not exist when the parent computed its requirements, so that step has to be
        // made up here before they can be given a box.
        shown->ComputeRequirement();
        shown->SetBox(box);
        children_.push_back(std::move(shown));
    }

  private:
    ftxui::Element scroll_bar(std::size_t first, int height) const {
        using namespace ftxui;
        const auto lines = static_cast<std::size_t>(height);
        // With 10 lines, 100 rows and row 45 first, the thumb is 10 * 10 / 100 = 1 line and starts
        // at 45 * 10 / 100 = 4. The limits keep it visible and inside the bar.
        const std::size_t thumb = std::max<std::size_t>(1, lines * lines / count_);
        const std::size_t top = std::min(lines - thumb, first * lines / count_);
        Elements cells;
        for (std::size_t y = 0; y < lines; ++y)
            cells.push_back(text(y >= top && y < top + thumb ? "┃" : " "));
        return vbox(std::move(cells));
    }

    std::size_t count_;
    std::size_t cursor_;
    std::function<ftxui::Element(std::size_t)> row_;
    ftxui::Box* box_out_;
};

}  // namespace

std::size_t first_visible_row(std::size_t count, std::size_t cursor, int height) {
    if (height <= 0 || count <= static_cast<std::size_t>(height))
        return 0;
    const std::size_t half = static_cast<std::size_t>(height) / 2;
    const std::size_t last_first = count - static_cast<std::size_t>(height);
    // The comparison keeps the unsigned subtraction from wrapping near the top. For 100 rows in 10
    // lines, cursor 2 gives 0, cursor 50 gives 45, and cursor 99 gives 94, cut to 90 so that the
    // last page is full.
    return std::min(cursor > half ? cursor - half : 0, last_first);
}

ftxui::Element visible_rows(std::size_t count, std::size_t cursor,
                            std::function<ftxui::Element(std::size_t)> row, ftxui::Box* box) {
    return std::make_shared<VisibleRows>(count, cursor, std::move(row), box);
}

}  // namespace tavik::app::tools
