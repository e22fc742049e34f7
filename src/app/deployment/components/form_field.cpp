/*
 * Builds the input component and the layout elements that the wizard's forms share. TextInput
 * makes a lasting component that edits the caller's string, while the other functions only wrap
 * elements for a single frame.
 */
#include "app/deployment/components/form_field.hpp"

#include <utility>

#include <ftxui/component/component.hpp>
#include <ftxui/component/component_options.hpp>

#include "app/ui/markdown/printable.hpp"
#include "app/ui/text.hpp"
#include "app/ui/theme.hpp"

namespace tavik::deployment {

ftxui::Component TextInput(TextInputSpec setup) {
    using namespace ftxui;
    InputOption option;
    option.multiline = false;
    option.password = setup.masked;
    option.placeholder = setup.placeholder;
    if (setup.on_change)
        option.on_change = std::move(setup.on_change);
    // Runs at each render, so the border follows the focus and the palette current at that moment.
    option.transform = [](InputState state) {
        const app::Palette& palette = app::Theme::current().palette();
        Element element = std::move(state.element);
        if (state.is_placeholder)
            element = element | dim;
        return element | xflex |
               (state.focused ? borderStyled(ROUNDED, palette.primary) : borderStyled(ROUNDED));
    };
    // Input keeps the pointer rather than a copy, so the caller's string must outlive the
    // component.
    return Input(setup.value, option);
}

ftxui::Element text_lines(const std::string& text, bool centred) {
    ftxui::Elements lines;
    std::string_view rest = text;
    // The last piece is pushed before the loop ends, so an empty text gives one empty line and
    // "a\n" gives two, "a" and "".
    for (;;) {
        const auto end = rest.find('\n');
        auto line = ftxui::text(app::ui::markdown::printable_text(rest.substr(0, end)));
        lines.push_back(centred ? line | ftxui::hcenter : line);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return ftxui::vbox(std::move(lines));
}

ftxui::Element form_row(ftxui::Element label, ftxui::Element field, int label_width) {
    using namespace ftxui;
    // The blank row above the label brings it level with the field's text, which sits in the
    // middle of a three-row bordered box.
    return hbox({vbox({text(""), std::move(label)}) | size(WIDTH, EQUAL, label_width), text(" "),
                 std::move(field) | xflex}) |
           size(HEIGHT, EQUAL, 3);
}

ftxui::Element screen_frame(ftxui::Element content, ftxui::Element footer) {
    using namespace ftxui;
    return vbox({std::move(content) | center | flex, std::move(footer)});
}

}  // namespace tavik::deployment
