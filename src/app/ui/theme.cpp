/*
 * Works out how many colours the terminal can show, picks a palette to suit and turns it into a
 * table of FTXUI decorators looked up by selector string. Control runs one way: the environment
 * gives a depth, the depth a palette, the palette the table. The shared theme does this once, on
 * first use, and later lookups only read it. Detecting the depth from the environment also sets
 * FTXUI's global colour support.
 */
#include "app/ui/theme.hpp"

#include <algorithm>
#include <cctype>

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/terminal.hpp>

#include "sys/paths.hpp"

namespace tavik::app::ui {
namespace {

using ftxui::Color;

bool contains_ignoring_case(std::string_view haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [](char a, char b) {
                           // The cast matters: std::tolower is undefined for negative values,
                           // which a plain char can hold for bytes above 0x7f.
                           return std::tolower(static_cast<unsigned char>(a)) ==
                                  std::tolower(static_cast<unsigned char>(b));
                       }) != haystack.end();
}

// Color::Default leaves the terminal's own colour in place, so text, background and surface follow
// the user's settings.
Palette basic_palette() {
    return {
        .primary = Color::Blue,
        .secondary = Color::Cyan,
        .accent = Color::Yellow,
        .foreground = Color::Default,
        .background = Color::Default,
        .surface = Color::Default,
        .panel = Color::Blue,
        .success = Color::Green,
        .warning = Color::Yellow,
        .error = Color::Red,
    };
}

// FTXUI maps these to the nearest of 256 colours when the terminal has no
// true colour.
Palette rich_palette() {
    return {
        .primary = Color::RGB(0x3b, 0x82, 0xf6),
        .secondary = Color::RGB(0x06, 0xb6, 0xd4),
        .accent = Color::RGB(0xf5, 0x9e, 0x0b),
        .foreground = Color::RGB(0xe5, 0xe7, 0xeb),
        .background = Color::RGB(0x11, 0x18, 0x27),
        .surface = Color::RGB(0x1f, 0x29, 0x37),
        .panel = Color::RGB(0x1e, 0x3a, 0x5f),
        .success = Color::RGB(0x22, 0xc5, 0x5e),
        .warning = Color::RGB(0xea, 0xb3, 0x08),
        .error = Color::RGB(0xef, 0x44, 0x44),
    };
}

ftxui::Decorator fg(Color c) {
    return ftxui::color(c);
}

ftxui::Decorator bg(Color c) {
    return ftxui::bgcolor(c);
}

ftxui::Decorator border_in(Color c) {
    return ftxui::borderStyled(ftxui::ROUNDED, c);
}

// Decorators joined with | apply from left to right, so in "dialog" the background is laid over
// the finished border too. Each one holds its colours by value and does not need `p` afterwards.
std::unordered_map<std::string, ftxui::Decorator> make_styles(const Palette& p) {
    const ftxui::Decorator bold = ftxui::bold;
    const ftxui::Decorator dim = ftxui::dim;
    const ftxui::Decorator panel = bg(p.panel) | fg(p.foreground);
    return {
        {"header", panel},
        {"header-subtitle", dim},
        {".command-line", bold | fg(p.secondary)},
        // The record of tool steps stays quiet; a step waiting for the user
        // asks for attention.
        {".mcp-progress-block", fg(p.secondary)},
        {".mcp-waiting-block", bold | fg(p.warning)},
        {"#input-container.normal-mode", border_in(p.primary)},
        {"#input-container.mcp-mode", border_in(p.warning)},
        {"footer", panel},
        {"footer-key", bold | fg(p.accent)},
        {"footer-description", fg(p.foreground)},
        {"toast.information", border_in(p.success)},
        {"toast.warning", border_in(p.warning)},
        {"toast.error", border_in(p.error)},
        {"toast-title", bold},
        {"dialog", border_in(p.primary) | bg(p.surface)},
        {"dialog-title", bold | fg(p.primary)},
        {"button", border_in(p.foreground)},
        {"button.primary", border_in(p.primary) | fg(p.primary)},
        {"button.success", border_in(p.success) | fg(p.success)},
        {"button.warning", border_in(p.warning) | fg(p.warning)},
        {"button.error", border_in(p.error) | fg(p.error)},
        {"button:disabled", dim},
        {"button.primary:disabled", border_in(p.primary) | dim},
        {"error-title", bold | fg(p.error)},
        {".llm-error", fg(p.error)},
        {".llm-empty", dim},
    };
}

}  // namespace

ColorDepth detect_color_depth(std::string_view colorterm, std::string_view term) {
    // True colour is tested first because both hints often occur together: COLORTERM=truecolor
    // with TERM=xterm-256color gives truecolor, while the same TERM with COLORTERM empty falls
    // through to palette256.
    if (contains_ignoring_case(colorterm, "truecolor") ||
        contains_ignoring_case(colorterm, "24bit") || contains_ignoring_case(term, "truecolor"))
        return ColorDepth::truecolor;
    if (contains_ignoring_case(term, "256"))
        return ColorDepth::palette256;
    return ColorDepth::basic;
}

ColorDepth detect_color_depth() {
    // An unset variable counts as empty and matches nothing, so with neither set the result is
    // basic.
    const auto depth =
        detect_color_depth(sys::env("COLORTERM").value_or(""), sys::env("TERM").value_or(""));
    switch (depth) {
        case ColorDepth::truecolor:
            ftxui::Terminal::SetColorSupport(ftxui::Terminal::TrueColor);
            break;
        case ColorDepth::palette256:
            ftxui::Terminal::SetColorSupport(ftxui::Terminal::Palette256);
            break;
        case ColorDepth::basic:
            ftxui::Terminal::SetColorSupport(ftxui::Terminal::Palette16);
            break;
    }
    return depth;
}

// Only basic gets the 16-colour palette; palette256 shares the RGB one with truecolor. Members are
// initialised in the order the class declares them, so palette_ must stay declared before styles_,
// which is built from it.
Theme::Theme(ColorDepth depth)
    : depth_(depth),
      palette_(depth == ColorDepth::basic ? basic_palette() : rich_palette()),
      styles_(make_styles(palette_)) {}

const Theme& Theme::current() {
    // The argument is evaluated before the constructor runs, so FTXUI knows the colour support
    // before any palette colour is made. Later changes to the environment have no effect.
    static const Theme theme(detect_color_depth());
    return theme;
}

ftxui::Decorator Theme::style(std::string_view selector) const {
    // The whole selector must match: "button.primary" does not fall back to "button" or add to it,
    // so each entry has to be complete in itself. The map's keys are std::string, hence the copy.
    const auto it = styles_.find(std::string(selector));
    return it == styles_.end() ? ftxui::nothing : it->second;
}

}  // namespace tavik::app::ui
