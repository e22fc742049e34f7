#include "app/ui/markdown/markdown_document.hpp"

#include <gtest/gtest.h>

#include "app/ui/markdown/markdown_layout.hpp"

namespace tavik::app::ui::markdown {
namespace {

// Blank lines inside lists and fences, nested quotes, a table and a late
// heading: every place where cutting the text apart could go wrong.
const std::string ANSWER = R"(# Plan

First paragraph with *emphasis*
and a soft break.

- item one

- item two
  continued

  second paragraph of item two
- item three
   1. nested

```python
def f():

    return 1
```

> quoted
>
> > deeper

| a | b |
|---|---|
| 1 | 2 |

    indented code

    still code
Closing line
~~~
tilde fence

~~~

## Done
)";

TEST(MarkdownDocument, GrowingTextLaysOutLikeTheWhole) {
    MarkdownDocument whole(ANSWER);
    whole.lines(40);
    ASSERT_EQ(whole.block_layouts(), 7u) << "heading, paragraph, list, fence, quote, "
                                            "table with what follows it, last heading";
    for (size_t chunk : {1, 3, 17, 120}) {
        MarkdownDocument document;
        for (size_t at = 0; at < ANSWER.size(); at += chunk) {
            document.append(std::string_view(ANSWER).substr(at, chunk));
            const MarkdownLayout expected = layout_markdown_with_code_blocks(document.raw(), 40);
            ASSERT_EQ(document.lines(40), expected.rows)
                << "chunk " << chunk << " after " << at << " bytes";
            const auto blocks = document.code_blocks(40);
            ASSERT_EQ(std::vector<CodeBlock>(blocks.begin(), blocks.end()), expected.code_blocks)
                << "chunk " << chunk << " after " << at << " bytes";
        }
    }
}

TEST(MarkdownDocument, BlocksEndWhereTheParserEndsFences) {
    const std::vector<std::string> texts = {
        // Indented code holding "```", then a real fence left open: the blank
        // line and "t" belong to that fence, so no block may end before them.
        "\t```\n```\n\nt\n",
        // A fence under a table row, which may be one more row of the table.
        "a\n|---\n~~~\n\n~~~\n\ne\n",
        // Under a paragraph line a fence opens however deep it is indented,
        // and only a closing line indented three columns at most closes it.
        "a\n    ```\n\nb\n",
        "a\n    b\n\t```\n\nc\n",
        std::string("\0\n\t```\n\n\0\n", 10),
        "a\n    ```\nx\n    ```\n\nb\n",
        " ```\nx\n    ```\n\nb\n",
        "> a\n    ```\n\nb\n",
        // Under a heading it is indented code; the real fence comes after.
        "# h\n    ```\n```\n\nb\n",
        // Inside a list item a fence ends with the item, or at a closing
        // line even left of the item's text.
        "- a\n  ```\n  x\n```\n\nb\n```\n\nc\n",
        "-\t```\n```\n```\n\nt\n",
        "- a\n  ```\nb\n\n```\n\nc\n",
        "- ```\n  x\n  ```\n\nb\n```\n\nc\n",
        "1. a\n\n ```\nx\n    ```\n\nb\n",
    };
    for (const std::string& text : texts) {
        MarkdownDocument document;
        for (char c : text) {
            document.append(std::string_view(&c, 1));
            (void)document.lines(9);
        }
        EXPECT_EQ(document.lines(9), layout_markdown(text, 9)) << text;
    }
}

TEST(MarkdownDocument, OnlyTheLastBlockIsLaidOutAgain) {
    MarkdownDocument document("first\n\nsecond\n\nthi");
    document.lines(40);
    EXPECT_EQ(document.block_layouts(), 2u) << "a block starts on a complete line";

    document.set_markdown("first\n\nsecond\n\nthird\n");
    document.lines(40);
    EXPECT_EQ(document.block_layouts(), 4u) << "the finished second and the unfinished third";

    document.append("grows on");
    document.lines(40);
    document.lines(40);
    EXPECT_EQ(document.block_layouts(), 5u) << "only the unfinished block, once";

    document.append("\n\nfourth\n");
    document.lines(40);
    EXPECT_EQ(document.block_layouts(), 7u) << "the finished third and the new fourth";

    document.lines(30);
    EXPECT_EQ(document.block_layouts(), 11u) << "a new width lays out every block once";
}

TEST(MarkdownDocument, ReferenceDefinitionsReachEarlierBlocks) {
    MarkdownDocument document("see [docs][d]\n\nmore text\n\n");
    document.lines(40);
    document.append("[d]: http://e.x\n");
    EXPECT_EQ(document.lines(40), layout_markdown(document.raw(), 40));
}

TEST(MarkdownDocument, ReplacingKeepsOnlyTheNewText) {
    MarkdownDocument document("old answer\n\nold tail");
    document.lines(20);
    document.set_markdown("new \x1b[31manswer\x1b[0m");
    EXPECT_EQ(document.raw(), "new \x1b[31manswer\x1b[0m") << "copy gets the text as given";
    EXPECT_EQ(document.lines(20), layout_markdown("new answer", 20));
}

// A flood of text stops at the bound, on a character boundary, with a line
// saying the rest is not shown; what comes after is dropped.
TEST(MarkdownDocument, HoldsAtMostItsBound) {
    const std::string piece = "ünïcode flood " + std::string(64 * 1024, 'x') + "\n\n";
    for (bool replaced : {false, true}) {
        MarkdownDocument document;
        std::string all;
        while (all.size() <= MAX_DOCUMENT_BYTES + piece.size())
            all += piece;
        if (replaced) {
            document.set_markdown("other");
            document.set_markdown(all);
        } else {
            for (std::size_t at = 0; at < all.size(); at += piece.size())
                document.append(std::string_view(all).substr(at, piece.size()));
        }
        EXPECT_TRUE(document.cut());
        const std::string& raw = document.raw();
        EXPECT_LT(raw.size(), MAX_DOCUMENT_BYTES + 200);
        EXPECT_EQ(raw.compare(0, MAX_DOCUMENT_BYTES - 4 * piece.size(), all, 0,
                              MAX_DOCUMENT_BYTES - 4 * piece.size()),
                  0);
        EXPECT_NE(raw.find("[the rest is not shown: the text is larger than 16 MiB]"),
                  std::string::npos);
        const std::size_t held = raw.size();
        document.append("more");
        EXPECT_EQ(document.raw().size(), held);
    }
}

// One block that never ends (a paragraph without a blank line, a fence never
// closed) stops at its own bound, however it arrives; a text of short
// paragraphs as long as that passes whole.
TEST(MarkdownDocument, HoldsAtMostItsBoundOfOneGrowingBlock) {
    const std::string line = "a long paragraph goes on " + std::string(1000, 'y') + "\n";
    std::string endless;
    while (endless.size() <= MAX_OPEN_BLOCK_BYTES + line.size())
        endless += line;
    for (const std::string& head : {std::string(), std::string("```\n")}) {
        SCOPED_TRACE(head);
        for (bool whole : {false, true}) {
            MarkdownDocument document;
            if (whole) {
                document.set_markdown(head + endless);
            } else {
                // In pieces of 64 lines: an unfinished block is scanned
                // again with every piece, so line-sized pieces make the test
                // slow without showing more.
                document.append(head);
                const std::size_t piece = 64 * line.size();
                for (std::size_t at = 0; at < endless.size(); at += piece)
                    document.append(std::string_view(endless).substr(at, piece));
            }
            EXPECT_TRUE(document.cut());
            EXPECT_LT(document.raw().size(), MAX_OPEN_BLOCK_BYTES + 200);
            EXPECT_NE(document.raw().find(
                          "[the rest is not shown: one block of the text is larger than 4 MiB]"),
                      std::string::npos);
        }
    }
    std::string paragraphs;
    while (paragraphs.size() <= MAX_OPEN_BLOCK_BYTES + line.size())
        paragraphs += line + "\n";
    MarkdownDocument whole(paragraphs);
    EXPECT_FALSE(whole.cut());
    EXPECT_EQ(whole.raw(), paragraphs);
}

}  // namespace
}  // namespace tavik::app::ui::markdown
