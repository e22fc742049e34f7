// Clipboard bytes, bracketed paste and the theme's colours: what the kit
// writes to and reads from the terminal.

#include <gtest/gtest.h>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>

#include "app/ui/clipboard.hpp"
#include "app/ui/paste.hpp"
#include "app/ui/theme.hpp"
#include "render.hpp"

namespace tavik::app::ui {
namespace {

using ftxui::Event;

// The inputs of one, two and three bytes take two, one and no "=" of padding. The last case gives
// its length because a zero byte would end the literal: 00 ff splits into the six-bit groups 0, 15
// and 60, which are A, P and 8.
TEST(Clipboard, EncodesBase64) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"中文", "5Lit5paH"},
        {std::string("\0\xff", 2), "AP8="},
    };
    for (const auto& [data, encoded] : cases)
        EXPECT_EQ(base64_encode(data), encoded) << data;
}

// For tmux the plain sequence goes out first, then the same one again inside tmux's passthrough,
// where the inner escape byte must be doubled.
TEST(Clipboard, Osc52PlainAndWrappedForTmux) {
    EXPECT_EQ(osc52_sequence("hi", false), "\x1b]52;c;aGk=\x07");
    EXPECT_EQ(osc52_sequence("hi", true),
              "\x1b]52;c;aGk=\x07"
              "\x1bPtmux;\x1b\x1b]52;c;aGk=\x07\x1b\\");
    // Whatever the text holds, only base64 goes out.
    const auto sequence = osc52_sequence("\x1b]0;evil\x07\n", false);
    // The text's own \x07 would end the sequence early if it went out raw.
    EXPECT_EQ(sequence.find('\n'), std::string::npos);
    EXPECT_EQ(sequence.find("evil"), std::string::npos);
}

TEST(BracketedPaste, InsertsTheTextAndNeverSubmits) {
    std::string content;
    int submitted = 0;
    ftxui::InputOption option;
    option.multiline = false;
    option.on_enter = [&] { ++submitted; };
    auto input = with_bracketed_paste(ftxui::Input(&content, option));

    input->OnEvent(Event::Character("$"));
    // From this start marker to the end marker \x1b[201~, events are pasted text and not keys.
    input->OnEvent(Event::Special("\x1b[200~"));
    for (const auto& event :
         {Event::Character("ls"), Event::Return, Event::Character("-l"), Event::Special("\r"),
          Event::Special("\x1b[31m"), Event::Character("中"), Event::Tab})
        input->OnEvent(event);
    input->OnEvent(Event::Special("\x1b[201~"));
    // Return and "\r" both became newlines although the input is single-line, the colour sequence
    // was dropped, and the tab became six spaces, which take the two-column 中 to column 8.
    EXPECT_EQ(content, "$ls\n-l\n中      ");
    EXPECT_EQ(submitted, 0);

    // Outside a paste, enter submits as usual.
    input->OnEvent(Event::Return);
    // This also shows that the end marker closed the paste: otherwise the key would add a newline
    // and the count would stay 0.
    EXPECT_EQ(submitted, 1);
}

TEST(Theme, DetectsColourDepthFromTheEnvironment) {
    struct Case {
        const char* colorterm;
        const char* term;
        ColorDepth depth;
    };
    // COLORTERM settles it when it names true colour, in either case of letters; otherwise TERM
    // decides, and a plain name falls back to basic.
    for (const auto& c : std::vector<Case>{
             {"truecolor", "xterm", ColorDepth::truecolor},
             {"24BIT", "", ColorDepth::truecolor},
             {"", "xterm-truecolor", ColorDepth::truecolor},
             {"", "xterm-256color", ColorDepth::palette256},
             {"", "xterm", ColorDepth::basic},
             {"", "", ColorDepth::basic},
         })
        EXPECT_EQ(detect_color_depth(c.colorterm, c.term), c.depth) << c.colorterm << c.term;
}

// ToString keeps the escape codes, so a test can search them. Three rows leave room for a style
// that frames its text.
std::string drawn_with_codes(const Theme& theme, const char* selector) {
    auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(12), ftxui::Dimension::Fixed(3));
    ftxui::Render(screen, ftxui::text("x") | theme.style(selector));
    return screen.ToString();
}

TEST(Theme, BasicDepthUsesOnlyTheSixteenColours) {
    const Theme basic(ColorDepth::basic);
    for (const char* selector : {"header", "footer-key", "toast.error", "button.primary",
                                 "#input-container.mcp-mode", ".command-line"}) {
        const auto drawn = drawn_with_codes(basic, selector);
        EXPECT_NE(drawn.find("\x1b["), std::string::npos) << selector;
        // ";2;" belongs to a true-colour code such as 38;2;r;g;b, and ";5;" to a palette code such
        // as 38;5;n.
        EXPECT_EQ(drawn.find(";2;"), std::string::npos) << selector;
        EXPECT_EQ(drawn.find(";5;"), std::string::npos) << selector;
    }
    EXPECT_EQ(drawn_with_codes(basic, "no-such-selector"), drawn_with_codes(basic, ""));
}

}  // namespace
}  // namespace tavik::app::ui
