/*
 * Builds buttons that draw themselves in a look picked from the theme at render time. The
 * fixed-look overload wraps its string in a function and hands it to the overload that asks a
 * function; that one and the focus-dependent one both end in themed_button, which makes the FTXUI
 * component.
 */
#include "app/ui/button.hpp"

#include <utility>

#include <ftxui/component/component.hpp>

#include "app/ui/theme.hpp"

namespace tavik::app::ui {
namespace {

ftxui::Component themed_button(ftxui::ConstStringRef label, std::function<void()> on_click,
                               std::function<std::string(const ftxui::EntryState&)> selector) {
    // The stock transform is moved into the new one before the assignment replaces it, so it still
    // draws the label and the style goes around its result.
    ftxui::ButtonOption option = ftxui::ButtonOption::Ascii();
    // The button puts its clickable box around what the transform draws,
    // so the look goes in here.
    option.transform = [bracketed = std::move(option.transform),
                        selector = std::move(selector)](const ftxui::EntryState& state) {
        return bracketed(state) | Theme::current().style(selector(state));
    };
    return ftxui::Button(std::move(label), std::move(on_click), std::move(option));
}

}  // namespace

ftxui::Component button(ftxui::ConstStringRef label, std::function<void()> on_click,
                        std::string selector) {
    // A lambda converts to std::function but not to std::string, so this picks the overload below
    // instead of calling itself.
    return button(std::move(label), std::move(on_click),
                  [selector = std::move(selector)] { return selector; });
}

ftxui::Component button(ftxui::ConstStringRef label, std::function<void()> on_click,
                        std::function<std::string()> selector) {
    return themed_button(
        std::move(label), std::move(on_click),
        [selector = std::move(selector)](const ftxui::EntryState&) { return selector(); });
}

ftxui::Component button(ftxui::ConstStringRef label, std::function<void()> on_click,
                        std::string focused, std::string unfocused) {
    return themed_button(
        std::move(label), std::move(on_click),
        [focused = std::move(focused), unfocused = std::move(unfocused)](
            const ftxui::EntryState& state) { return state.focused ? focused : unfocused; });
}

}  // namespace tavik::app::ui
