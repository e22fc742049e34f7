#include "app/ui/button.hpp"

#include <utility>

#include <ftxui/component/component.hpp>

#include "app/ui/theme.hpp"

namespace tavik::app::ui {

ftxui::Component button(ftxui::ConstStringRef label, std::function<void()> on_click,
                        std::string selector) {
    return button(std::move(label), std::move(on_click),
                  [selector = std::move(selector)] { return selector; });
}

ftxui::Component button(ftxui::ConstStringRef label, std::function<void()> on_click,
                        std::function<std::string()> selector) {
    ftxui::ButtonOption option = ftxui::ButtonOption::Ascii();
    // The button puts its clickable box around what the transform draws,
    // so the look goes in here.
    option.transform = [bracketed = std::move(option.transform),
                        selector = std::move(selector)](const ftxui::EntryState& state) {
        return bracketed(state) | Theme::current().style(selector());
    };
    return ftxui::Button(std::move(label), std::move(on_click), std::move(option));
}

}  // namespace tavik::app::ui
