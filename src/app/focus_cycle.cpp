#include "app/focus_cycle.hpp"

namespace tavik::app {

ftxui::Component with_tab_focus(ftxui::Component form, std::function<ftxui::Components()> widgets) {
    using ftxui::Event;
    return ftxui::CatchEvent(form, [widgets = std::move(widgets)](const Event& key) {
        if (key != Event::Tab && key != Event::TabReverse)
            return false;
        const ftxui::Components order = widgets();
        const int count = int(order.size());
        if (count == 0)
            return true;
        int at = -1;
        for (int i = 0; i < count; ++i) {
            if (order[size_t(i)]->Focused())
                at = i;
        }
        const int step = key == Event::Tab ? 1 : -1;
        int next = at < 0 ? 0 : (at + step + count) % count;
        order[size_t(next)]->TakeFocus();
        return true;
    });
}

}  // namespace tavik::app
