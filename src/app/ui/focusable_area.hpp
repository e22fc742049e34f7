#pragma once

// An area that can hold the focus (so that keys scroll it or copy from it)
// and takes it on a click, never because the mouse passes over it. FTXUI's
// own focusable Renderer takes the focus on any mouse report inside it; the
// terminal reports every movement of the pointer, so a pointer crossing the
// area on its way elsewhere would take the keyboard from the input line and
// lose what the user types next.

#include <functional>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::app::ui {

// `render` is told whether the area has the focus.
ftxui::Component focusable_area(std::function<ftxui::Element(bool focused)> render);

}  // namespace tavik::app::ui
