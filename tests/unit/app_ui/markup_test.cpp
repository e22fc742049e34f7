/*
 * Checks how markup text becomes styled spans and how these are drawn. The parser is compared span
 * by span, including input that only looks like markup. Escaping is then tested as the reverse of
 * parsing, and the rendered element is checked for its rows and for text selection. Malformed tags
 * are kept as visible text and reported through a flag.
 */
#include "app/ui/markup.hpp"

#include <gtest/gtest.h>

#include "render.hpp"

namespace tavik::app::ui {

namespace markdown {
// Readable failure messages.
void PrintTo(const Span& span, std::ostream* out) {
    *out << '"' << span.text << "\" bold=" << span.style.bold << " dim=" << span.style.dim
         << " fg=" << (span.style.foreground ? span.style.foreground->Print(false) : "-");
}
}  // namespace markdown

namespace {

using ftxui::Color;

SpanStyle fg(Color c) {
    SpanStyle s;
    s.foreground = c;
    return s;
}

SpanStyle bold_fg(Color c) {
    SpanStyle s = fg(c);
    s.bold = true;
    return s;
}

// One input with its expected result. well_formed defaults to true, so only the cases with a
// mistake state it.
struct Case {
    const char* markup;
    std::vector<Span> spans;
    bool well_formed = true;
};

TEST(Markup, ParsesTagsIntoStyledSpans) {
    SpanStyle dim;
    dim.dim = true;
    SpanStyle bold;
    bold.bold = true;
    SpanStyle dim_red = fg(Color::Red);
    dim_red.dim = true;
    // "white" stands for the light grey of the palette; the full white is reached by
    // "bright_white", as a case below shows.
    SpanStyle on_green = fg(Color::GrayLight);
    on_green.background = Color::Green;
    const std::vector<Case> cases{
        {"[green]✓ done[/green]", {{"✓ done", fg(Color::Green)}}},
        {"[bold red]x[/bold red] y", {{"x", bold_fg(Color::Red)}, {" y", {}}}},
        {"[b]x[/]", {{"x", bold}}},
        {"[dim]a [red]b[/] c[/dim]", {{"a ", dim}, {"b", dim_red}, {" c", dim}}},
        {"[cyan]open to the end", {{"open to the end", fg(Color::Cyan)}}},
        {"[white on green]► ✓ A", {{"► ✓ A", on_green}}},
        {"[bright_white]x", {{"x", fg(Color::White)}}},
        // Brackets that hold no style are text.
        {"[Cancelled]", {{"[Cancelled]", {}}}},
        {"[MCP:step-1|tool] run", {{"[MCP:step-1|tool] run", {}}}},
        {"[y/n] []", {{"[y/n] []", {}}}},
        {"a[b", {{"a[b", {}}}},
        {"[[red]x", {{"[", {}}, {"x", fg(Color::Red)}}},
        {"path [/usr/bin]", {{"path [/usr/bin]", {}}}},
        // Escapes.
        {"\\[red]literal", {{"[red]literal", {}}}},
        {"a\\\\[red]b", {{"a\\", {}}, {"b", fg(Color::Red)}}},
        {"C:\\dir", {{"C:\\dir", {}}}},
        // Mistakes are shown, never thrown.
        {"x[/red]", {{"x[/red]", {}}}, false},
        {"[/]", {{"[/]", {}}}, false},
        {"[red]a[/green]b", {{"a[/green]b", fg(Color::Red)}}, false},
    };
    for (const auto& c : cases) {
        // Text and flag are compared separately, since a mistake changes the flag but must not
        // lose any characters.
        const auto parsed = parse_markup(c.markup);
        EXPECT_EQ(parsed.spans, c.spans) << c.markup;
        EXPECT_EQ(parsed.well_formed, c.well_formed) << c.markup;
    }
}

TEST(Markup, StripAndEscapeRoundTrip) {
    EXPECT_EQ(strip_markup("[bold green]部署成功完成！[/bold green]"), "部署成功完成！");
    // The inner brackets name no style, so stripping leaves them in place.
    EXPECT_EQ(strip_markup("[red]✗ [Errno 2][/red]"), "✗ [Errno 2]");
    for (const std::string outside : {"[red]not a tag[/red]", "ends with \\", "a\\[b", "[/]"}) {
        // The escaped text sits inside a real tag. A single red span shows that nothing in it was
        // taken for markup; a final backslash, for one, must not escape the closing tag after it.
        const std::string markup = "[red]" + escape_markup(outside) + "[/red]";
        const auto parsed = parse_markup(markup);
        ASSERT_EQ(parsed.spans.size(), 1u) << markup;
        EXPECT_EQ(parsed.spans[0].text, outside) << markup;
        EXPECT_EQ(parsed.spans[0].style, fg(Color::Red)) << markup;
        EXPECT_TRUE(parsed.well_formed) << markup;
    }
}

TEST(Markup, RendersOneRowPerLineWithoutTags) {
    EXPECT_EQ(draw(render_markup("[green]✓[/green] ok\n[dim]next[/dim]"), 20, 2), "✓ ok\nnext");
}

TEST(Markup, RenderedTextCanBeSelected) {
    auto element = render_markup("[bold]alpha[/bold] beta");
    auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(20), ftxui::Dimension::Fixed(1));
    // The end column is inclusive: 0 to 9 covers the ten cells of "alpha beta", across the border
    // between two spans.
    ftxui::Selection selection(0, 0, 9, 0);
    ftxui::Render(screen, element.get(), selection);
    EXPECT_EQ(selection.GetParts(), "alpha beta");
}

}  // namespace
}  // namespace tavik::app::ui
