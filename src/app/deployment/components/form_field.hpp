#pragma once

// Pieces shared by the wizard's forms: a one-line text input with a visible
// focus border, a labelled row around it, and the frame of a full screen.

#include <algorithm>
#include <functional>
#include <string>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::deployment {

struct TextInputSpec {
    std::string* value = nullptr;
    std::string placeholder;
    bool masked = false;
    std::function<void()> on_change;
};

// A bordered single-line input; the border takes the primary colour while
// the input has the focus.
ftxui::Component TextInput(TextInputSpec setup);

// `text` with its line breaks kept, one text element per line, each
// centred when `centred`.
ftxui::Element text_lines(const std::string& text, bool centred = false);

// A form row: the label in a column of `label_width` cells, the field after it.
ftxui::Element form_row(ftxui::Element label, ftxui::Element field, int label_width);

// `content` centred on the terminal with the footer of the active bindings
// below it.
ftxui::Element screen_frame(ftxui::Element content, ftxui::Element footer);

// The width of a screen's main panel: nearly the whole terminal, up to a
// width that still reads well.
inline int panel_width(int terminal_width) {
    return std::min(130, terminal_width * 95 / 100);
}

}  // namespace tavik::deployment
