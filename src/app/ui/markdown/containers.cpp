/*
 * Keeps a stack of open quotes, lists and items and builds from it what a row starts with. A list
 * has to be opened before its items, since an item takes its number or bullet shape from the lists
 * below it on the stack. Asking for the next prefix changes the stack, because it marks pending
 * bullets as shown, while the width and the gap prefix only read it.
 */
#include "app/ui/markdown/containers.hpp"

#include <algorithm>
#include <array>

#include "app/ui/markdown/look.hpp"

namespace tavik::app::ui::markdown {
namespace {

constexpr std::array<const char*, 3> BULLETS = {"•", "◦", "▪"};
constexpr const char* QUOTE_BAR = "│ ";

}  // namespace

void Containers::open_quote() {
    stack_.push_back({Container::Kind::quote});
}

void Containers::open_list(bool ordered, unsigned start, char delimiter, bool tight) {
    stack_.push_back({.kind = Container::Kind::list,
                      .ordered = ordered,
                      .tight = tight,
                      .next_number = start,
                      .delimiter = delimiter});
}

void Containers::open_item(char task_mark) {
    auto list = std::find_if(stack_.rbegin(), stack_.rend(),
                             [](const Container& c) { return c.kind == Container::Kind::list; });
    // The shape goes by depth and repeats after three levels: depth 1 gives index 0, depth 4 gives
    // 3 % 3 = 0 again. Ordered lists count towards the depth too.
    std::string bullet = BULLETS[size_t(std::max(0, list_depth() - 1)) % BULLETS.size()];
    // The counter lives in the list, so it runs on from item to item: a start of 9 gives "9. " and
    // then "10. ", one column wider.
    if (list != stack_.rend() && list->ordered)
        bullet = std::to_string(list->next_number++) + list->delimiter;
    bullet += ' ';
    if (task_mark != 0)
        bullet += task_mark == ' ' ? "[ ] " : "[x] ";
    stack_.push_back({.kind = Container::Kind::item, .bullet = std::move(bullet)});
}

void Containers::close() {
    if (!stack_.empty())
        stack_.pop_back();
}

int Containers::list_depth() const {
    return int(std::count_if(stack_.begin(), stack_.end(),
                             [](const Container& c) { return c.kind == Container::Kind::list; }));
}

bool Containers::in_tight_list() const {
    auto list = std::find_if(stack_.rbegin(), stack_.rend(),
                             [](const Container& c) { return c.kind == Container::Kind::list; });
    return list != stack_.rend() && list->tight;
}

bool Containers::item_bullet_pending() const {
    return !stack_.empty() && stack_.back().kind == Container::Kind::item &&
           !stack_.back().bullet_shown;
}

int Containers::prefix_width() const {
    // Shown and pending bullets count the same, so the room for text is equal on all rows of an
    // item. Lists add nothing of their own.
    int width = 0;
    for (const auto& c : stack_) {
        if (c.kind == Container::Kind::quote)
            width += display_width(QUOTE_BAR);
        else if (c.kind == Container::Kind::item)
            width += display_width(c.bullet);
    }
    return width;
}

std::vector<Span> Containers::next_prefix() {
    std::vector<Span> prefix;
    for (auto& c : stack_) {
        if (c.kind == Container::Kind::quote) {
            prefix.push_back({QUOTE_BAR, look::quote_bar(), true});
        } else if (c.kind == Container::Kind::item && !c.bullet_shown) {
            // Every item still pending shows its bullet on this one row, so a list that starts
            // straight inside an item gives "• ◦ ". Call this once for each row put out.
            prefix.push_back({c.bullet, look::list_bullet(), true});
            c.bullet_shown = true;
        } else if (c.kind == Container::Kind::item) {
            prefix.push_back({std::string(size_t(display_width(c.bullet)), ' '), {}, true});
        }
    }
    return prefix;
}

std::vector<Span> Containers::gap_prefix() const {
    std::vector<Span> prefix;
    for (const auto& c : stack_) {
        if (c.kind == Container::Kind::quote)
            prefix.push_back({QUOTE_BAR, look::quote_bar(), true});
        else if (c.kind == Container::Kind::item)
            prefix.push_back({std::string(size_t(display_width(c.bullet)), ' '), {}, true});
    }
    // Nothing but spaces after the last bar: a blank row needs no padding.
    while (!prefix.empty() && prefix.back().text.find_first_not_of(' ') == std::string::npos)
        prefix.pop_back();
    return prefix;
}

}  // namespace tavik::app::ui::markdown
