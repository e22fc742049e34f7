/*
 * Builds the common look of the form screens from ftxui elements. Sizes are worked out from the
 * terminal at each call, so a caller that lays out inside a renderer follows a resized window.
 * Title and button styles come from the current theme.
 */
#include "app/tools/form_layout.hpp"

#include <algorithm>

#include <ftxui/component/component.hpp>
#include <ftxui/screen/terminal.hpp>

#include "app/ui/theme.hpp"

namespace tavik::app::tools {

// Integer arithmetic rounds down: at 95 percent and a limit of 130, 81 columns give 76, 100 give
// 95 and 200 give 130.
int container_width(int width_percent, int max_width) {
    return std::min(max_width, ftxui::Terminal::Size().dimx * width_percent / 100);
}

ftxui::Element input_look(const ftxui::Component& input) {
    using namespace ftxui;
    if (input->Focused())
        return input->Render() | color(Color::White) | bgcolor(Color::Blue);
    return input->Render() | bgcolor(Color::GrayDark);
}

ftxui::Element centred_container(ftxui::Element content, int width_percent, int max_width,
                                 int height_percent) {
    using namespace ftxui;
    const int width = container_width(width_percent, max_width);
    const int height = Terminal::Size().dimy * height_percent / 100;
    return std::move(content) | border | size(WIDTH, EQUAL, width) | size(HEIGHT, EQUAL, height) |
           center;
}

ftxui::Element labelled_row(const std::string& label, ftxui::Element field, int label_width) {
    using namespace ftxui;
    // The fixed label width makes the fields of successive rows start in the same column.
    return hbox(
        {text(label) | align_right | size(WIDTH, EQUAL, label_width), text(" "), std::move(field)});
}

ftxui::Element section(const std::string& title, ftxui::Elements rows) {
    using namespace ftxui;
    rows.insert(rows.begin(), text(title) | bold | Theme::current().style("dialog-title"));
    return vbox(std::move(rows)) | border;
}

ftxui::Element spaced(const ftxui::Component& row) {
    using namespace ftxui;
    Elements cells;
    // Drawing the children one by one allows the gaps; focus and events still go through the
    // container itself.
    for (std::size_t i = 0; i < row->ChildCount(); ++i) {
        if (i > 0)
            cells.push_back(text("  "));
        cells.push_back(row->ChildAt(i)->Render());
    }
    return hbox(std::move(cells));
}

ftxui::Component styled_button(const std::string& label, std::function<void()> on_click,
                               const std::string& variant) {
    using namespace ftxui;
    const std::string selector = variant.empty() ? "button" : "button." + variant;
    ButtonOption option = ButtonOption::Ascii();
    // The selector is copied into the callback, which outlives this call and looks the style up
    // anew at each drawing.
    option.transform = [selector](const EntryState& state) {
        Element element = text(state.label) | Theme::current().style(selector);
        // The focused button shows as reversed, so the keyboard's place is
        // always visible.
        if (state.focused)
            element |= inverted;
        if (state.active)
            element |= bold;
        return element;
    };
    return Button(label, std::move(on_click), option);
}

}  // namespace tavik::app::tools
