/*
 * Checks that printable_text() turns arbitrary bytes into text that a terminal merely prints. A
 * table pairs inputs with the exact text expected, and each of its results also goes through
 * expect_inert(), which decodes the text and fails on any control it looks for. Escape sequences
 * are to vanish whole, while characters such as BEL, broken bytes and BiDi controls are to come
 * out in a visible form.
 */
#include "app/ui/markdown/printable.hpp"

#include <gtest/gtest.h>

#include "sys/utf8.hpp"

namespace tavik::app::ui::markdown {
namespace {

struct PrintableCase {
    const char* name;
    // A std::string and not a char pointer, because one input has a NUL in the middle.
    std::string input;
    std::string shown;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// What may reach the terminal: printable characters and LF, nothing that
// starts a sequence (ESC, C1 controls), rings, or reorders the text.
void expect_inert(const std::string& shown, const char* name) {
    for (size_t i = 0; i < shown.size();) {
        // Stepping by the decoded length keeps continuation bytes from being taken for C1
        // controls: ✓ is E2 9C 93, and its last two bytes lie between 0x80 and 0x9f.
        const auto [cp, length] = sys::decode_utf8_at(shown, i);
        // LF is the one C0 control let through, so a tab that was not expanded into blanks fails
        // here too.
        EXPECT_FALSE(cp < 0x20 && cp != '\n') << name << ": C0 control at " << i;
        EXPECT_FALSE(cp >= 0x7f && cp <= 0x9f) << name << ": DEL or C1 control at " << i;
        EXPECT_FALSE((cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069))
            << name << ": BiDi control at " << i;
        i += length;
    }
}

TEST(PrintableText, NothingFromOutsideCanDriveTheTerminal) {
    // Tabs are padded by display column with stops every eight: "ab" gets 6 blanks, 中 is two
    // columns wide and gets 6 as well, "1234567" gets 1. Bytes that are not valid UTF-8 give one
    // U+FFFD each, so the encoded surrogate ED A0 80 gives three. The NUL input states its length
    // of 6, since the string would otherwise end at the NUL. A sequence without its terminator may
    // swallow text only up to the line feed.
    const PrintableCase cases[] = {
        {"plain text untouched", "[green]ok[/green] 中文 ✓ 😀", "[green]ok[/green] 中文 ✓ 😀"},
        {"colour sequence", "\x1b[1;31mred\x1b[0m", "red"},
        {"true colour", "\x1b[1;38;2;255;0;0mrgb", "rgb"},
        {"cursor movement and clear", "a\x1b[2J\x1b[Hb\x1b[10;1H", "ab"},
        {"private mode (alternate screen)", "a\x1b[?1049hb", "ab"},
        {"title ended by BEL", "\x1b]0;title\x07text", "text"},
        {"title ended by ST", "\x1b]0;title\x1b\\text", "text"},
        {"clipboard write ended by BEL", "a\x1b]52;c;ZXZpbA==\x07z", "az"},
        {"clipboard write ended by ST", "a\x1b]52;c;ZXZpbA==\x1b\\z", "az"},
        {"device control string", "a\x1bPq#0;2;0;0;0\x1b\\b", "ab"},
        {"unterminated title stops at the line end", "\x1b]0;title\nnext", "\nnext"},
        {"broken CSI stops at the line end", "\x1b[31\nkept", "\nkept"},
        {"charset selection and cursor save",
         "a\x1b(Bb\x1b"
         "7c",
         "abc"},
        {"keypad mode", "\x1b=x", "x"},
        {"lone ESC at the end", "x\x1b", "x"},
        {"8-bit CSI (U+009B)",
         "a\xC2\x9B"
         "31mb\xC2\x9B"
         "2J",
         "ab"},
        {"8-bit OSC ended by 8-bit ST",
         "a\xC2\x9D"
         "52;c;ZXZpbA==\xC2\x9C"
         "b",
         "ab"},
        {"8-bit OSC ended by BEL",
         "a\xC2\x9D"
         "0;title\x07"
         "b",
         "ab"},
        {"other C1 controls shown", "c1 \xC2\x85next\xC2\x8D", "c1 " + R + "next" + R},
        {"BiDi override shown",
         "ls \xE2\x80\xAE"
         "fdp.exe",
         "ls <U+202E>fdp.exe"},
        {"BiDi embeddings and isolates shown",
         "\xE2\x80\xAA"
         "a\xE2\x80\xAC"
         "\xE2\x81\xA6"
         "b\xE2\x81\xA9",
         "<U+202A>a<U+202C><U+2066>b<U+2069>"},
        // What a lenient JSON decoder makes of "\ud800" on its own.
        {"lone surrogate",
         "a\xED\xA0\x80"
         "b",
         "a" + R + R + R + "b"},
        {"NUL, BEL, backspace and DEL made visible", std::string("a\0b\x07\x08\x7f", 6), "a␀b␇␈␡"},
        {"CRLF becomes LF", "a\r\nb", "a\nb"},
        {"bare CR becomes LF", "10%\r20%", "10%\n20%"},
        {"broken UTF-8 replaced",
         "a\xFF"
         "b\xE4\xB8",
         "a" + R + "b" + R + R},
        {"tab to the next stop", "ab\tc\n\td", "ab      c\n        d"},
        {"tab stop counts wide characters", "中\tx", "中      x"},
        {"tab right before a stop", "1234567\t8", "1234567 8"},
    };
    for (const auto& c : cases) {
        const std::string shown = printable_text(c.input, TERMINAL_TAB_STOP);
        EXPECT_EQ(shown, c.shown) << c.name;
        // Independent of the table, so an expected text that itself contained a control would be
        // caught as well.
        expect_inert(shown, c.name);
    }
}

TEST(PrintableText, MarkdownTabsStopEveryFourColumns) {
    // With stops every four columns, each one-column letter is followed by three blanks.
    EXPECT_EQ(printable_text("a\tb\tc", MARKDOWN_TAB_STOP), "a   b   c");
}

}  // namespace
}  // namespace tavik::app::ui::markdown
