#pragma once

// Layout pieces shared by the model tool's screens: a container sized from
// the terminal, labelled rows, bordered sections and styled buttons.

#include <functional>
#include <string>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::app::tools {

// `content` bordered and centred, `width_percent` of the terminal's width
// but at most `max_width` columns, `height_percent` of its height.
ftxui::Element centred_container(ftxui::Element content, int width_percent, int max_width,
                                 int height_percent);

// The width centred_container gives for the same figures.
int container_width(int width_percent, int max_width);

// An input field drawn on a background of its own, brighter when focused.
ftxui::Element input_look(const ftxui::Component& input);

// A right-aligned label of `label_width` columns, then `field`.
ftxui::Element labelled_row(const std::string& label, ftxui::Element field, int label_width);

// A bordered section with its title on the first line.
ftxui::Element section(const std::string& title, ftxui::Elements rows);

// The children of a horizontal container side by side, two blanks apart.
ftxui::Element spaced(const ftxui::Component& row);

// A button drawn in the style of `variant` ("primary", "error", "warning",
// or "" for the default), clickable and focusable.
ftxui::Component styled_button(const std::string& label, std::function<void()> on_click,
                               const std::string& variant = "");

}  // namespace tavik::app::tools
