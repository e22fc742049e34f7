#pragma once

#include <string>
#include <vector>

#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app::ui::markdown {

// The block quotes, lists and list items around the text being laid out,
// outermost first. They decide what every row starts with: quote bars, a
// list item's bullet on its first row and the bullet's width of spaces on
// the rows after it.
class Containers {
  public:
    void open_quote();
    void open_list(bool ordered, unsigned start, char delimiter, bool tight);
    // `task_mark` is 'x', 'X' or ' ' for a task item, 0 otherwise.
    void open_item(char task_mark);
    void close();

    bool in_tight_list() const;
    // Whether the innermost item has not shown its bullet yet.
    bool item_bullet_pending() const;

    int prefix_width() const;
    // The start of the next row; the first row of an item shows its bullet.
    std::vector<Span> next_prefix();
    // The start of a blank row between blocks: bars only, no bullet.
    std::vector<Span> gap_prefix() const;

  private:
    struct Container {
        enum class Kind { quote, list, item } kind;
        bool ordered = false;
        bool tight = false;
        unsigned next_number = 1;
        char delimiter = '.';
        std::string bullet;
        bool bullet_shown = false;
    };

    int list_depth() const;

    std::vector<Container> stack_;
};

}  // namespace tavik::app::ui::markdown
