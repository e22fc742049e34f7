#pragma once

// The look of the terminal interface in one place: the colours of the
// palette and the style of every id and class the screens address
// ("#output-container", ".command-line", "button.primary", …). Colours are
// the 16 basic ones unless the terminal says it shows true colour, so the
// interface reads the same under TERM=xterm.

#include <string>
#include <string_view>
#include <unordered_map>

#include <ftxui/screen/color.hpp>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::app::ui {

enum class ColorDepth { basic, palette256, truecolor };

// True colour when COLORTERM contains "truecolor" or "24bit" or TERM contains
// "truecolor"; 256 colours when TERM contains "256"; else the basic 16.
// Case is ignored.
ColorDepth detect_color_depth(std::string_view colorterm, std::string_view term);
// The same from the environment; it also tells FTXUI, so that both agree.
ColorDepth detect_color_depth();

struct Palette {
    ftxui::Color primary;
    ftxui::Color secondary;
    ftxui::Color accent;
    ftxui::Color foreground;
    ftxui::Color background;
    ftxui::Color surface;
    ftxui::Color panel;
    ftxui::Color success;
    ftxui::Color warning;
    ftxui::Color error;
};

class Theme {
  public:
    explicit Theme(ColorDepth depth);

    // The theme for this terminal, chosen once from the environment.
    static const Theme& current();

    ColorDepth depth() const { return depth_; }
    const Palette& palette() const { return palette_; }

    // The style of a selector: "#id", ".class", "#id.class", or a widget
    // kind with an optional variant ("button.primary", "toast.error").
    // Unknown selectors leave an element unchanged.
    ftxui::Decorator style(std::string_view selector) const;

  private:
    ColorDepth depth_;
    Palette palette_;
    std::unordered_map<std::string, ftxui::Decorator> styles_;
};

}  // namespace tavik::app::ui

// The screens above the kit name the look as theirs.
namespace tavik::app {
using ui::Palette;
using ui::Theme;
}  // namespace tavik::app
