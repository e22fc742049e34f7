#pragma once

// The key-binding bar at the bottom of a screen: one line of "key
// description" pairs for the bindings that are shown, in their order. When
// the line is too narrow for all of them the spacing shrinks first, then
// descriptions go from the right, then whole bindings; a word is never cut.

#include <vector>

#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/keys.hpp"
#include "app/ui/theme.hpp"

namespace tavik::app::ui {

ftxui::Element footer(const std::vector<const KeyBinding*>& bindings,
                      const Theme& theme = Theme::current());

}  // namespace tavik::app::ui
