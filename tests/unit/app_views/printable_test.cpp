#include "app/ui/markdown/printable.hpp"

#include <gtest/gtest.h>

namespace tavik::app::ui::markdown {
namespace {

struct PrintableCase {
    const char* name;
    std::string input;
    std::string shown;
};

TEST(PrintableText, DropsEscapesAndShowsControls) {
    const PrintableCase cases[] = {
        {"colour sequence", "\x1b[1;31mred\x1b[0m", "red"},
        {"cursor movement", "a\x1b[2J\x1b[Hb", "ab"},
        {"title ended by BEL", "\x1b]0;title\x07text", "text"},
        {"title ended by ST", "\x1b]0;title\x1b\\text", "text"},
        {"unterminated title stops at the line end", "\x1b]0;title\nnext", "\nnext"},
        {"charset selection", "\x1b(Bx", "x"},
        {"keypad mode", "\x1b=x", "x"},
        {"lone ESC at the end", "x\x1b", "x"},
        {"BEL made visible", "ding\x07", "ding␇"},
        {"NUL and DEL made visible", std::string("a\0b\x7f", 4), "a␀b␡"},
        {"backspace made visible", "ab\bc", "ab␈c"},
        {"CRLF becomes LF", "a\r\nb", "a\nb"},
        {"bare CR becomes LF", "10%\r20%", "10%\n20%"},
        {"tab to the next stop", "ab\tc\n\td", "ab      c\n        d"},
        {"tab stop counts wide characters", "中\tx", "中      x"},
        {"C1 control replaced",
         "a\xC2\x9B"
         "31mb",
         "a\xEF\xBF\xBD"
         "31mb"},
        {"broken UTF-8 replaced",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"plain text untouched", "[green]ok[/green] 中文 😀", "[green]ok[/green] 中文 😀"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printable_text(c.input, 8), c.shown) << c.name;
}

}  // namespace
}  // namespace tavik::app::ui::markdown
