#pragma once

// The deployment log as the progress screen shows it: lines of console
// markup, newest at the bottom. A deployment may print a great many lines;
// the view keeps only the newest CAPACITY of them (the deployment's own
// state keeps everything) and draws only the rows that fit, so a frame
// costs the same however long the log has grown.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::deployment {

class LogView {
  public:
    static constexpr std::size_t CAPACITY = 2000;

    explicit LogView(std::size_t capacity = CAPACITY) : capacity_(capacity) {}

    // False (and nothing added) when `markup` cannot be rendered as markup.
    bool write(std::string_view markup);
    void clear();

    const std::deque<std::string>& lines() const { return lines_; }

    // Rows scrolled up from the newest line; 0 follows the log.
    int scroll_offset() const { return offset_; }
    void scroll_up(int rows);
    void scroll_down(int rows);

    // The `height` rows that end `scroll_offset()` rows above the newest.
    ftxui::Element render(int height) const;

  private:
    std::size_t capacity_;
    std::deque<std::string> lines_;
    int offset_ = 0;
};

// The view as a focusable component: the wheel, page keys, home and end
// scroll it; its border shows the focus.
ftxui::Component LogViewComponent(LogView& view);

}  // namespace tavik::deployment
