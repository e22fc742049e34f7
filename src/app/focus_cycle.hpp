#pragma once

#include <functional>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>

namespace tavik::app {

// Tab and shift+tab move the focus through the widgets `order` gives (asked
// on every key, so a form can show different widgets), wrapping around;
// other events pass. Forms on screens above the main one need this: the main
// screen's tab binding would otherwise take the key.
ftxui::Component with_tab_focus(ftxui::Component form, std::function<ftxui::Components()> order);

}  // namespace tavik::app
