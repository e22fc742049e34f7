#pragma once

// Buttons in the theme's look. The look (a border, for most variants) is
// drawn by the button itself, so a click anywhere on what shows of it
// presses it: a border put around a button from outside is a dead frame
// that takes clicks without pressing anything. The focus (and the mouse
// over the button) shows as brackets around the label, visible without
// colour too.

#include <functional>
#include <string>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::app::ui {

// `selector` names the look in the theme ("button.primary", "button.error",
// …); without one the button is its bracketed label alone.
ftxui::Component button(ftxui::ConstStringRef label, std::function<void()> on_click,
                        std::string selector = {});

// A button whose look changes while it is shown (a Save that is disabled
// until a check succeeds): `selector` is asked on every frame.
ftxui::Component button(ftxui::ConstStringRef label, std::function<void()> on_click,
                        std::function<std::string()> selector);

// A button in the look `focused` while it has the focus (or the mouse is
// over it) and `unfocused` otherwise. Buttons side by side that all wear a
// coloured frame leave the eye guessing which one Enter presses; this way
// only the focused one does.
ftxui::Component button(ftxui::ConstStringRef label, std::function<void()> on_click,
                        std::string focused, std::string unfocused);

}  // namespace tavik::app::ui
