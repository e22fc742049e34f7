#pragma once

#include <functional>

#include <ftxui/screen/box.hpp>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::app {

// Tab and shift+tab move the focus through the widgets `order` gives (asked
// on every key, so a form can show different widgets), wrapping around;
// other events pass. Forms on screens above the main one need this: the main
// screen's tab binding would otherwise take the key.
ftxui::Component with_tab_focus(ftxui::Component form, std::function<ftxui::Components()> order);

// A checkbox, toggle or button that keeps only the keys that change or press
// it (arrows, space, enter) and the mouse. FTXUI's containers and menus also
// move on h, j, k, l, Home, End, PageUp and PageDown; on such a widget those
// are typing gone astray, and would move the focus or change the choice
// behind the user's back, so they go nowhere.
ftxui::Component as_choice(ftxui::Component widget);

// The mouse wheel over `area` moves the focus to the widget above or below
// the focused one in `order`, stopping at either end; a form that scrolls to
// its focused field scrolls with it. True when the event was such a wheel
// turn (taken even at an end, so nothing beneath scrolls instead).
bool wheel_through(ftxui::Event event, const ftxui::Components& order, const ftxui::Box& area);

}  // namespace tavik::app
