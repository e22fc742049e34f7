/*
 * Moves keyboard focus through a list of FTXUI widgets, by tab or by mouse wheel, and keeps stray
 * keys away from widgets that offer a choice. Tab wraps around while the wheel stops at the ends;
 * both find the current place by asking the widgets which one is focused, so no index is stored
 * that could go stale.
 */
#include "app/focus_cycle.hpp"

#include <algorithm>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>

namespace tavik::app {
namespace {

// The index of the focused widget of `order`, -1 when none has the focus.
int focused_index(const ftxui::Components& order) {
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i]->Focused())
            return int(i);
    }
    return -1;
}

}  // namespace

ftxui::Component with_tab_focus(ftxui::Component form, std::function<ftxui::Components()> widgets) {
    using ftxui::Event;
    return ftxui::CatchEvent(form, [widgets = std::move(widgets)](const Event& key) {
        if (key != Event::Tab && key != Event::TabReverse)
            return false;
        const ftxui::Components order = widgets();
        const int count = int(order.size());
        // The key counts as handled even with nothing to focus, and the modulo below never divides
        // by zero.
        if (count == 0)
            return true;
        const int at = focused_index(order);
        const int step = key == Event::Tab ? 1 : -1;
        // Adding count keeps the dividend from going negative: shift+tab from the first of 3
        // widgets gives (0 - 1 + 3) % 3 = 2. Without a focused widget, both directions start at
        // the first.
        int next = at < 0 ? 0 : (at + step + count) % count;
        order[size_t(next)]->TakeFocus();
        return true;
    });
}

ftxui::Component as_choice(ftxui::Component widget) {
    using ftxui::Event;
    return ftxui::CatchEvent(std::move(widget), [](const Event& key) {
        static const Event astray[] = {Event::Character('h'), Event::Character('j'),
                                       Event::Character('k'), Event::Character('l'),
                                       Event::Home,           Event::End,
                                       Event::PageUp,         Event::PageDown};
        return std::find(std::begin(astray), std::end(astray), key) != std::end(astray);
    });
}

bool wheel_through(ftxui::Event event, const ftxui::Components& order, const ftxui::Box& area) {
    using ftxui::Mouse;
    if (!event.is_mouse())
        return false;
    const Mouse& mouse = event.mouse();
    if (mouse.button != Mouse::WheelUp && mouse.button != Mouse::WheelDown)
        return false;
    if (!area.Contain(mouse.x, mouse.y) || order.empty())
        return false;
    // With no focus this is -1, and either wheel direction then lands on index 0.
    const int at = focused_index(order);
    const int next = mouse.button == Mouse::WheelUp ? std::max(at - 1, 0)
                                                    : std::min(at + 1, int(order.size()) - 1);
    order[size_t(next)]->TakeFocus();
    return true;
}

}  // namespace tavik::app
