#pragma once

// The one look of a button in this program: its label between brackets,
// reacting to Enter and a click.

#include <functional>
#include <utility>

#include <ftxui/component/component.hpp>

namespace tavik::app::ui {

inline ftxui::Component button(ftxui::ConstStringRef label, std::function<void()> on_click) {
    return ftxui::Button(std::move(label), std::move(on_click), ftxui::ButtonOption::Ascii());
}

}  // namespace tavik::app::ui
