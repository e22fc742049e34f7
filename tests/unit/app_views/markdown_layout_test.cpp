/*
 * Lays out short markdown texts at a fixed width and checks the result mostly as a terminal would
 * show it. The layout's lines are drawn on a screen, and the cells read back are compared with
 * expected rows, copy marks or styles. Code blocks are also compared as data: their place and the
 * source that copying takes. The last tests feed in control characters and broken markdown, where
 * the text of the spans, or merely returning without an exception, is what counts.
 */
#include "app/ui/markdown/markdown_layout.hpp"

#include <gtest/gtest.h>

#include "app/ui/markdown/line_element.hpp"
#include "screen_text.hpp"

namespace tavik::app::ui::markdown {
namespace {

using testing::draw;
using testing::drawn_rows;
using Rows = std::vector<std::string>;

// One markdown text, the width in columns to lay it out at, and the rows it should show, written
// without the blanks that fill a row to its right edge.
struct LayoutCase {
    const char* name;
    std::string markdown;
    int width;
    Rows expected;
};

TEST(MarkdownLayout, DrawsEachKindOfBlock) {
    // Widths are chosen so that a break falls at the limit. In the wrapped item, 11 columns less 2
    // for the bullet leave 9, just enough for "aaaa bbbb". In the narrow table, borders and
    // padding take 7 of 20 columns and the first column 1, so 12 remain: "one two three" needs 13
    // and breaks before "three".
    const LayoutCase cases[] = {
        {"heading then paragraph", "# Title\nbody text", 20, {"Title", "", "body text"}},
        {"emphasis keeps the words", "*it* **bold** ~~gone~~ `x = 1`", 40, {"it bold gone x = 1"}},
        {"nested lists", "- a\n  - b\n    - c\n- d", 20, {"• a", "  ◦ b", "    ▪ c", "• d"}},
        {"ordered list keeps its numbers", "3. x\n4. y", 20, {"3. x", "4. y"}},
        {"wrapped item lines up under its text", "- aaaa bbbb cccc", 11, {"• aaaa bbbb", "  cccc"}},
        {"loose list keeps a gap", "- a\n\n- b", 20, {"• a", "", "• b"}},
        {"task items", "- [x] done\n- [ ] todo", 20, {"• [x] done", "• [ ] todo"}},
        {"quote bar on every row", "> a b c d", 6, {"│ a b", "│ c d"}},
        {"nested quote", "> a\n>> b", 20, {"│ a", "│", "│ │ b"}},
        {"empty quotes leave no gap", "t\n\n>\n\n> >\n\nu", 20, {"t", "", "u"}},
        {"fenced code with blank line and language",
         "```sh\necho hi # note\n\nls\n```",
         20,
         {" sh            copy", " echo hi # note", "", " ls"}},
        {"link shows its target", "[site](http://e.x)", 30, {"site (http://e.x)"}},
        {"autolink shows once", "<http://e.x>", 30, {"http://e.x"}},
        {"rule spans the width", "a\n\n---\n\nb", 5, {"a", "", "─────", "", "b"}},
        {"chinese breaks between characters", "中文中文中文", 5, {"中文", "中文", "中文"}},
        {"emoji are two columns", "😀😀😀", 4, {"😀😀", "😀"}},
        {"long word is cut", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"a word goes on across styles and scripts", "aa **bé**cc dd", 5, {"aa", "bécc", "dd"}},
        {"hard break", "one  \ntwo", 20, {"one", "two"}},
        {"entities are decoded", "a &amp; b &#x4E2D; &bogus;", 30, {"a & b 中 &bogus;"}},
        {"html stays text", "<b>x</b>", 20, {"<b>x</b>"}},
        {"table",
         "| Name | Qty |\n|---|--:|\n| apple | 3 |\n| kiwi | 12 |",
         30,
         {"┌───────┬─────┐", "│ Name  │ Qty │", "├───────┼─────┤", "│ apple │   3 │",
          "│ kiwi  │  12 │", "└───────┴─────┘"}},
        {"table shrinks to the width by wrapping the wide column",
         "| k | description |\n|---|---|\n| a | one two three four |",
         20,
         {"┌───┬──────────────┐", "│ k │ description  │", "├───┼──────────────┤",
          "│ a │ one two      │", "│   │ three four   │", "└───┴──────────────┘"}},
    };
    for (const auto& c : cases) {
        auto lines = layout_markdown(c.markdown, c.width);
        EXPECT_EQ(drawn_rows(lines, c.width), c.expected) << c.name;
        // Drawing at this width could hide what runs past the right edge, so the lines themselves
        // are measured too.
        for (const auto& line : lines)
            EXPECT_LE(display_width(line), c.width) << c.name;
    }
}

// Where a code block sits, what copying it takes, and that its copy mark is
// drawn where a click finds it.
TEST(MarkdownLayout, CodeBlocksKnowTheirRowsMarkAndSource) {
    // An expected block lists its first row, its number of rows with the mark's row included, the
    // column of the mark, and the source to copy.
    struct CodeCase {
        const char* name;
        std::string markdown;
        int width;
        std::vector<CodeBlock> expected;  // the rows of each case are checked below
    };
    // The mark starts five columns before the right edge, leaving one blank column after "copy":
    // 20 gives 15 and 12 gives 7, also for a block indented in a list. At width 6 it would start
    // in column 1, where the language stands, so there is no mark but the block can still be
    // copied. The source drops the newline before the closing fence and keeps a blank line ahead
    // of it, hence "a\n" in the quote.
    const CodeCase cases[] = {
        {"fence and language are not copied",
         "text\n\n```sh\necho hi # note\n\nls\n```\n",
         20,
         {{2, 4, 15, "echo hi # note\n\nls"}}},
        {"no language: the mark has its own row", "```\nx\n```", 10, {{0, 2, 5, "x"}}},
        {"inside a list item, without the item's indentation",
         "- step\n\n  ```\n  ls -l\n    -a\n  ```",
         20,
         {{2, 3, 15, "ls -l\n  -a"}}},
        {"inside a quote, without the bars", "> ```\n> a\n>\n> ```", 12, {{0, 3, 7, "a\n"}}},
        {"wide characters and a wrapped line are copied as one line",
         "```\n中文注释😀 and a long line\n```",
         12,
         {{0, 4, 7, "中文注释😀 and a long line"}}},
        {"two blocks, one indented",
         "```\none\n```\n\n    two\n",
         10,
         {{0, 2, 5, "one"}, {3, 2, 5, "two"}}},
        // What is pasted is what was shown: a hidden sequence in the
        // answer must not reach the user's shell through the clipboard.
        {"escape sequences are not copied",
         "```\nls\x1b]52;c;cm0gLXJm\x07 -l\x1b[8m\n```",
         12,
         {{0, 2, 7, "ls -l"}}},
        {"too narrow for the mark", "```c\nx\n```", 6, {{0, 2, std::nullopt, "x"}}},
    };
    for (const auto& c : cases) {
        const MarkdownLayout layout = layout_markdown_with_code_blocks(c.markdown, c.width);
        // Both entry points must give the same rows, or the block positions would not fit what
        // layout_markdown shows.
        EXPECT_EQ(layout.rows, layout_markdown(c.markdown, c.width)) << c.name;
        EXPECT_EQ(layout.code_blocks, c.expected) << c.name;
        const auto screen = draw(lines_element(layout.rows), c.width, int(layout.rows.size()));
        for (const auto& block : layout.code_blocks) {
            // A block too narrow for the mark has no column to dereference.
            if (!block.copy_mark_column)
                continue;
            std::string drawn;
            // Counts bytes as columns, which holds while the mark is plain ASCII.
            for (int x = 0; x < int(COPY_MARK.size()); ++x)
                drawn +=
                    screen.PixelAt(*block.copy_mark_column + x, int(block.first_row)).character;
            EXPECT_EQ(drawn, COPY_MARK) << c.name;
        }
    }
}

TEST(MarkdownLayout, StylesStandOut) {
    // The rows are the heading, a gap, "b c", a gap, the mark's row and the code, so the mark is
    // in row 4 and the inline code in column 2 of row 2.
    auto screen =
        draw(lines_element(layout_markdown("# T\n\n**b** `c`\n\n```\nx\n```", 10)), 10, 7);
    EXPECT_TRUE(screen.PixelAt(0, 0).bold) << "heading";
    EXPECT_TRUE(screen.PixelAt(0, 2).bold) << "strong";
    EXPECT_FALSE(screen.PixelAt(1, 2).bold) << "the space after it";
    // A default Color is the terminal's own background, which a cell without a background style
    // keeps.
    EXPECT_NE(screen.PixelAt(2, 2).background_color, ftxui::Color()) << "inline code";
    // The code block's background runs to the right edge, not just under the text.
    EXPECT_NE(screen.PixelAt(9, 4).background_color, ftxui::Color()) << "code block";
}

TEST(MarkdownLayout, ControlCharactersNeverReachTheRows) {
    // Covers colour codes, a title sequence ended by a bell, a lone bell, an escape byte written
    // as an entity, which appears only once entities are decoded, and a tab and carriage return
    // inside code.
    const std::string hostile =
        "red \x1b[31mtext\x1b[0m \x1b]0;title\x07"
        "bell\x07 &#27;[2J\n\n```\n\x1b[1mcode\t|\r\n```";
    auto lines = layout_markdown(hostile, 40);
    for (const auto& line : lines) {
        for (const auto& span : line.spans) {
            // Where char is signed, the bytes of UTF-8 characters are negative; c >= 0 keeps them
            // from being taken for control characters.
            for (char c : span.text)
                EXPECT_FALSE((c >= 0 && c < 0x20) || c == 0x7f) << "in: " << span.text;
        }
    }
    // The lone bell shows as ␇, and the decoded escape byte vanishes but leaves "[2J" as harmless
    // text. The tab after "code" fills up to column 8 of the code, counted without the block's
    // one-column margin, so four spaces follow.
    EXPECT_EQ(drawn_rows(lines, 40),
              (Rows{"red text bell␇ [2J", "", std::string(35, ' ') + "copy", " code    |"}));
}

TEST(MarkdownLayout, SurvivesDegenerateInput) {
    // The zero byte is built with a length, since a plain literal would arrive as an empty string.
    const std::string inputs[] = {"", "\n\n\n", "```", "|", "- ", "> ", "[a](", "\xff\xfe",
                                  std::string(1, '\0'), "| a |\n|---|\n|",
                                  // the parser closes an emphasis it never opened
                                  "[](*)*\""};
    for (const auto& input : inputs) {
        // Zero and negative widths leave no column for text, and a width of 1 cannot hold a wide
        // character; the layout must still return, whatever rows it gives.
        for (int width : {-3, 0, 1, 2})
            EXPECT_NO_THROW(layout_markdown(input, width));
    }
}

}  // namespace
}  // namespace tavik::app::ui::markdown
