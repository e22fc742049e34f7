/*
 * Draws views at small fixed sizes and compares their text rows, so that layout, scrolling,
 * selection and copying are checked as a user would meet them. The tests add items, call `frame()`
 * to render the view and read the screen back, then scroll, select or click by the row and column
 * numbers of that frame. The `PlainText` tests sit one level below and hold its wrapping against a
 * slower reference. The click tests follow a position in the frame back to the source text that a
 * copy should give.
 */
#include "app/ui/markdown/output_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/ui/markdown/printable.hpp"
#include "app/ui/markdown/wrap.hpp"
#include "screen_text.hpp"

namespace tavik::app::ui::markdown {
namespace {

using Rows = std::vector<std::string>;

// Gives exactly `height` rows with trailing blanks cut, so an unused row compares equal to "".
Rows frame(OutputView& view, int width, int height) {
    return testing::screen_rows(testing::draw(view.render(width, height), width, height));
}

// Ten one-line items "line 0" .. "line 9".
OutputView numbered_lines(int count) {
    // Each number is an item of its own and fits one row at the widths used here, so counting rows
    // is the same as counting items.
    OutputView view;
    for (int i = 0; i < count; ++i)
        view.add_text("line " + std::to_string(i));
    return view;
}

TEST(PlainText, ShowsTextLiterallyAndSafely) {
    OutputView view;
    view.add_text("[green]ok[/green] *not emphasis* # no heading");
    // The literal is split after `\x07` because a hex escape takes in every hex digit that
    // follows: joined up, `\x07c` would be one character, not a bell and a c. The colour sequence
    // vanishes whole, while the bell gets a visible sign.
    view.add_text(
        "a\x1b[31mb\x07"
        "c\r\nd\n");
    EXPECT_EQ(frame(view, 60, 4),
              (Rows{"[green]ok[/green] *not emphasis* # no heading", "ab␇c", "d", ""}));
}

TEST(PlainText, GrowingTextWrapsLikeTheWhole) {
    const std::string output =
        "total 8\r\n-rw-r--r-- 1 root root\t42 notes.txt\r\n中文输出很长的一行内容\n";
    PlainText growing;
    // Adding single bytes cuts the CR LF pairs and the multi-byte characters apart. After each
    // byte the rows must equal those of a new object built from the same text, so rows already
    // laid out have to be redone when later bytes change them.
    for (size_t at = 0; at < output.size(); ++at) {
        growing.append(output.substr(at, 1));
        ASSERT_EQ(growing.rows(12), PlainText(growing.text()).rows(12)) << "after " << at;
    }
}

// Short plain lines skip the general wrap; the rows must be the same.
TEST(PlainText, RowsAreThoseOfTheGeneralWrap) {
    const SpanStyle style{.dim = true};
    // Several cases sit at the edge of width 10: "exactly 10" has ten characters and fits, "eleven
    // char" has eleven and must wrap.
    std::vector<std::string> texts = {
        "",
        "\n",
        "1\n2\n3\n",
        "a\n\nb",
        "exactly 10",
        "eleven char",
        "trailing   \nspace ",
        "  indented\n\ttab\n",
        "a long line that wraps at word boundaries\nshort\n",
        "中文\nascii\n😀 wide\n",
        "ctrl\x07"
        "bell\r\ncr lf\n",
    };
    // Long output is laid out in pieces, ASCII ones apart from the rest.
    std::string long_output;
    // Every seventh line is "line N that wraps here", at least 22 characters and so too long for
    // both widths.
    for (int i = 0; long_output.size() < 150 * 1024; ++i)
        long_output += "line " + std::to_string(i) + (i % 7 ? "\n" : " that wraps here\n");
    // The position is just after the first line end at or past 100 KiB, so the styled, non-ASCII
    // line goes in whole, with plain ASCII output before and after it.
    long_output.insert(long_output.find('\n', 100 * 1024) + 1, "\x1b[1mbold\x1b[0m \x07 中文\n");
    texts.push_back(long_output);
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        PlainText plain(text, style);
        // Returning to 10 after 16 on the same object shows whether rows kept for one width are
        // wrongly given out for another.
        for (int width : {10, 16, 10}) {
            EXPECT_EQ(plain.rows(width),
                      wrap_spans({{printable_text(text, TERMINAL_TAB_STOP), style}}, width));
        }
    }
}

TEST(OutputView, FollowsTheEndUntilScrolledUp) {
    OutputView view = numbered_lines(10);
    EXPECT_EQ(frame(view, 20, 3), (Rows{"line 7", "line 8", "line 9"}));

    view.add_text("line 10");
    EXPECT_EQ(frame(view, 20, 3), (Rows{"line 8", "line 9", "line 10"}));

    view.scroll_up(2);
    EXPECT_FALSE(view.following_end());
    EXPECT_EQ(frame(view, 20, 3), (Rows{"line 6", "line 7", "line 8"}));

    view.add_text("line 11");
    EXPECT_EQ(frame(view, 20, 3), (Rows{"line 6", "line 7", "line 8"})) << "stays put";

    view.scroll_down(2);
    EXPECT_FALSE(view.following_end());
    view.scroll_down(1);
    EXPECT_TRUE(view.following_end()) << "back at the end";
    view.add_text("line 12");
    EXPECT_EQ(frame(view, 20, 3), (Rows{"line 10", "line 11", "line 12"}));

    view.scroll_to_top();
    EXPECT_EQ(frame(view, 20, 3), (Rows{"line 0", "line 1", "line 2"}));
    view.scroll_up(5);
    EXPECT_EQ(frame(view, 20, 3), (Rows{"line 0", "line 1", "line 2"})) << "top is the limit";
    view.scroll_to_end();
    EXPECT_EQ(frame(view, 20, 3), (Rows{"line 10", "line 11", "line 12"}));
}

TEST(OutputView, ScrollsThroughRowsOfWrappedAndEmptyItems) {
    OutputView view;
    view.add_text("aaaa bbbb cccc");  // three rows at width 4
    view.add_text("");
    view.add_markdown("- x\n- y");
    // At width 4 the items take three, zero and two rows. `scroll_up()` is given no width, so a
    // frame is drawn first; it ends with the two bullets, and one row up brings in "cccc"
    // directly.
    frame(view, 4, 2);
    view.scroll_up(1);
    EXPECT_EQ(frame(view, 4, 2), (Rows{"cccc", "• x"})) << "past the empty item";
    view.scroll_up(1);
    EXPECT_EQ(frame(view, 4, 2), (Rows{"bbbb", "cccc"}));
}

TEST(OutputView, ShortHistoryStartsAtTheTop) {
    OutputView view = numbered_lines(2);
    EXPECT_EQ(frame(view, 20, 4), (Rows{"line 0", "line 1", "", ""}));
    // Two rows in a frame of four leave nothing to scroll, so the call must not switch following
    // off either.
    view.scroll_up(1);
    EXPECT_EQ(frame(view, 20, 4), (Rows{"line 0", "line 1", "", ""}));
    EXPECT_TRUE(view.following_end());
}

TEST(OutputView, LaysOutOnlyWhatIsShown) {
    OutputView view;
    std::vector<std::shared_ptr<MarkdownDocument>> documents;
    for (int i = 0; i < 5000; ++i)
        documents.push_back(view.add_markdown("# Answer " + std::to_string(i) + "\n\nbody"));
    // Adds up the block layouts done so far by all documents. The count only grows, which is why
    // the limits below grow from step to step.
    auto layouts = [&] {
        size_t total = 0;
        for (const auto& document : documents)
            total += document->block_layouts();
        return total;
    };
    // The four rows touch two documents with two blocks each, a heading and a paragraph, hence at
    // most 4 layouts out of 5000 documents. The jump to the top may add 4 for two other documents,
    // and the new width 4 more.
    EXPECT_EQ(frame(view, 40, 4), (Rows{"body", "Answer 4999", "", "body"}));
    EXPECT_LE(layouts(), 4u);

    view.scroll_to_top();
    EXPECT_EQ(frame(view, 40, 4), (Rows{"Answer 0", "", "body", "Answer 1"}));
    EXPECT_LE(layouts(), 8u);

    frame(view, 30, 4);
    EXPECT_LE(layouts(), 12u) << "a new width lays out only the visible items again";
}

TEST(OutputView, SelectionCopiesTheTextUnderneath) {
    OutputView view;
    view.add_text("alpha beta gamma");  // "alpha beta" / "gamma" at width 10
    view.add_markdown("- item\n\n| k |\n|---|\n| v |");
    auto rows = frame(view, 10, 9);
    ASSERT_EQ(rows, (Rows{"alpha beta", "gamma", "• item", "", "┌───┐", "│ k │", "├───┤", "│ v │",
                          "└───┘"}));

    // The arguments are row and column of both ends, and both ends are included: "beta" is column
    // 6 to the end of row 0, "gam" is columns 0 to 2 of row 1.
    EXPECT_EQ(view.selected_text(0, 6, 1, 2), "betagam") << "a wrapped line joins up";
    EXPECT_EQ(view.selected_text(1, 0, 2, 9), "gamma\nitem") << "no bullet in the copy";
    EXPECT_EQ(view.selected_text(2, 9, 1, 0), "gamma\nitem") << "either direction";
    EXPECT_EQ(view.selected_text(5, 0, 5, 9), "k") << "no borders in the copy";
    EXPECT_EQ(view.selected_text(-5, 0, 99, 0).substr(0, 5), "alpha") << "clamped to the frame";

    // Rows 0 and 1 belong to the first item and rows 2 to 8 to the second; row 9 is below the last
    // one and has no item.
    EXPECT_EQ(view.item_at(1), 0u);
    EXPECT_EQ(view.item_at(2), 1u);
    EXPECT_EQ(view.item_at(9), std::nullopt);
    EXPECT_EQ(view.item(*view.item_at(2))->raw_text(), "- item\n\n| k |\n|---|\n| v |");
}

TEST(OutputView, ClearEmptiesTheArea) {
    OutputView view = numbered_lines(5);
    frame(view, 20, 2);
    // Scrolling up first turns following off, so the check after `clear()` shows that it is turned
    // on again.
    view.scroll_up(1);
    view.clear();
    EXPECT_TRUE(view.following_end());
    EXPECT_EQ(frame(view, 20, 2), (Rows{"", ""}));
    EXPECT_EQ(view.selected_text(0, 0, 1, 5), "");
}

TEST(OutputView, CopyTakesTheClickedEntryOrElseTheNewest) {
    OutputView view;
    EXPECT_EQ(view.copy_text(), "");
    view.add_text("> question");
    view.add_markdown("**first** answer");
    view.add_text("$ tail");
    frame(view, 40, 10);
    // Nothing has been clicked yet, so the newest entry is taken.
    EXPECT_EQ(view.copy_text(), "$ tail");
    EXPECT_EQ(view.choose_at(1, 0), OutputView::ClickTarget::entry);
    EXPECT_EQ(view.copy_text(), "**first** answer") << "raw Markdown, not the shown text";
    EXPECT_EQ(view.choose_at(9, 0), OutputView::ClickTarget::nothing) << "below the last row";
    EXPECT_EQ(view.copy_text(), "**first** answer") << "the choice stays";
    // Clearing must also forget the choice, or the copy below could not give the new entry.
    view.clear();
    view.add_text("after reset");
    EXPECT_EQ(view.copy_text(), "after reset");
}

// The row of the frame that shows `text`.
int row_showing(const Rows& rows, std::string_view text) {
    // The first matching row counts; -1 stands for none, so the `ASSERT_GT` checks of the callers
    // also catch a missing row.
    auto found = std::find_if(rows.begin(), rows.end(),
                              [&](const std::string& row) { return row.find(text) != row.npos; });
    return found == rows.end() ? -1 : int(found - rows.begin());
}

TEST(OutputView, ClickOnACodeBlockChoosesExactlyItsSource) {
    using Target = OutputView::ClickTarget;
    OutputView view;
    view.add_text("$ plain output");
    view.add_markdown(
        "Intro\n\n- step\n\n  ```sh\n  ls -l\n  ```\n\n"
        "> ```\n> quoted code 中文 wraps around\n>   indented\n> ```\n");
    const Rows rows = frame(view, 20, 20);
    const int mark_row = row_showing(rows, "sh");
    const int wrapped_row = row_showing(rows, "wraps");
    ASSERT_GT(mark_row, 0);
    ASSERT_GT(wrapped_row, row_showing(rows, "quoted")) << "the long line wraps";
    // `find` counts bytes, which equal columns only while everything before the mark is a
    // single-byte character. The mark covers columns 15 to 18, so `mark - 1` is just outside it
    // and `mark + 3` is its last letter.
    const int mark = int(std::string_view(rows[size_t(mark_row)]).find("copy"));
    ASSERT_EQ(mark, 15) << "bullet and block padding before it, all one column wide";

    // This is the second row of a wrapped line, yet the click chooses the whole block.
    EXPECT_EQ(view.choose_at(wrapped_row, 3), Target::code_block);
    EXPECT_EQ(view.copy_text(), "quoted code 中文 wraps around\n  indented")
        << "joined, without the quote bars and the fences";
    // Column 1 lies left of the code itself; the row still counts as part of the block.
    EXPECT_EQ(view.choose_at(row_showing(rows, "ls -l"), 1), Target::code_block);
    EXPECT_EQ(view.copy_text(), "ls -l");
    EXPECT_EQ(view.choose_at(mark_row, mark - 1), Target::code_block) << "beside the mark";
    EXPECT_EQ(view.choose_at(mark_row, mark + 3), Target::copy_mark);
    EXPECT_EQ(view.copy_text(), "ls -l");

    EXPECT_EQ(view.choose_at(row_showing(rows, "Intro"), 0), Target::entry);
    EXPECT_EQ(view.copy_text(), view.item(1)->raw_text());
    EXPECT_EQ(view.choose_at(mark_row - 1, 0), Target::entry) << "the gap above the block";
    EXPECT_EQ(view.choose_at(0, 0), Target::entry);
    EXPECT_EQ(view.copy_text(), "$ plain output");
}

TEST(OutputView, ChosenBlockShowsItAndFollowsItsText) {
    OutputView view;
    // The fence is left open, as in an answer that is still arriving, and the text must already
    // count as a code block.
    auto answer = view.add_markdown("```\nfirst\n");
    frame(view, 20, 6);
    ASSERT_EQ(view.choose_at(1, 2), OutputView::ClickTarget::code_block);
    // Drawn again after the click, since the bold mark appears only in a frame rendered with the
    // choice made.
    auto screen = testing::draw(view.render(20, 6), 20, 6);
    EXPECT_TRUE(screen.PixelAt(15, 0).bold) << "the chosen block's mark stands out";
    EXPECT_EQ(screen.PixelAt(15, 0).character, "c");

    // The choice refers to the block and not to a copy of its text, so the added line and the
    // closing fence show up in what is copied.
    answer->append("second\n```\n\nafter");
    frame(view, 20, 6);
    EXPECT_EQ(view.copy_text(), "first\nsecond") << "the block as it is now";
    // No frame is drawn before the next copy, so `copy_text()` itself has to notice that the block
    // is gone. In the last check column 15 holds the final "e" of the new text, which must not
    // inherit the bold of the mark.
    answer->set_markdown("no code any more");
    EXPECT_EQ(view.copy_text(), "no code any more") << "a block gone leaves its entry chosen";
    EXPECT_FALSE(testing::draw(view.render(20, 6), 20, 6).PixelAt(15, 0).bold);
}

}  // namespace
}  // namespace tavik::app::ui::markdown
