/*
 * Drives MarkdownOutput and OutputLine directly, without a pipeline. TestHost lends the view an
 * io_context, and a debounced render can happen only while a test runs that loop, so the tests can
 * look at the state before and after. get_content is the text the view holds and item()->raw() the
 * text it last rendered; the checks compare the two.
 */
#include "app/output_widgets.hpp"

#include <gtest/gtest.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace tavik::app {
namespace {

// An application as far as a Markdown view can tell: a generation, a loop
// and a running flag.
struct TestHost : RenderHost {
    boost::asio::io_context io;
    int generation = 0;
    bool is_running = true;
    // One entry for each render whose duration the view reported.
    std::vector<double> reported;
    int redraws = 0;

    int render_generation() const override { return generation; }
    void report_markdown_render_duration(double seconds) override { reported.push_back(seconds); }
    bool running() const override { return is_running; }
    boost::asio::any_io_executor executor() override { return io.get_executor(); }
    void request_redraw() override { ++redraws; }
    int output_width() const override { return 60; }
};

TEST(MarkdownOutput, OnlyTheNewestTextIsRenderedAfterTheDebounce) {
    TestHost host;
    // The starting text is in the item from construction on, even in a running application; only
    // later changes wait for the debounce.
    MarkdownOutput view(host, "# start");
    view.update_markdown("# one");
    view.update_markdown("# one two");
    EXPECT_EQ(view.get_content(), "# one two");
    EXPECT_EQ(view.item()->raw(), "# start") << "nothing rendered before the timer";
    // Returns once the timer has fired and no work is left, so the test waits just as long as the
    // debounce.
    host.io.run();
    EXPECT_EQ(view.item()->raw(), "# one two");
    // One report for two updates: the first update was replaced before it rendered, and the
    // starting text is not counted.
    EXPECT_EQ(host.reported.size(), 1u);
    EXPECT_TRUE(view.render_average());
    EXPECT_GE(view.debounce_seconds(), RENDER_DEBOUNCE_MIN_SECONDS);
    EXPECT_LE(view.debounce_seconds(), RENDER_DEBOUNCE_MAX_SECONDS);
}

TEST(MarkdownOutput, ANewGenerationDropsTheLateRender) {
    TestHost host;
    MarkdownOutput view(host, "old");
    view.update_markdown("late text of a cancelled stream");
    // The render was scheduled under generation 0 and finds 1 when its timer fires, so it gives
    // up.
    host.generation++;  // what ctrl+c does before the timer fires
    host.io.run();
    EXPECT_EQ(view.item()->raw(), "old");
    EXPECT_EQ(view.get_content(), "late text of a cancelled stream") << "the text itself is kept";
}

TEST(MarkdownOutput, CancelledRenderNeverHappensAndOutsideAnAppRendersAtOnce) {
    TestHost host;
    MarkdownOutput view(host, "a");
    view.update_markdown("b");
    view.cancel_pending_render();
    host.io.run();
    EXPECT_EQ(view.item()->raw(), "a");
    // The flag is read at each update, so the same view now renders inside update_markdown,
    // without the loop being run again.
    host.is_running = false;
    view.update_markdown("c");
    EXPECT_EQ(view.item()->raw(), "c");
}

// A stream hands over only its new text; the whole is still what the view
// stands for and what is rendered.
TEST(MarkdownOutput, AppendedPiecesRenderAsAWhole) {
    TestHost host;
    MarkdownOutput view(host, "# Title\n\n");
    view.append_markdown("first ");
    view.append_markdown("paragraph");
    EXPECT_EQ(view.get_content(), "# Title\n\nfirst paragraph");
    EXPECT_EQ(view.item()->raw(), "# Title\n\n");
    // The loop has not run so far, so the appended text gets into the item through this call
    // alone.
    view.render_now();
    EXPECT_EQ(view.item()->raw(), "# Title\n\nfirst paragraph") << "the end waits for no timer";

    view.append_markdown(" dropped");
    host.generation++;
    host.io.run();
    EXPECT_EQ(view.item()->raw(), "# Title\n\nfirst paragraph");
    view.append_markdown(" and more");
    EXPECT_EQ(view.get_content(), "# Title\n\nfirst paragraph dropped and more");
    // A run that ends for lack of work leaves the io_context stopped. Without the restart the next
    // run would return at once and the timer would not fire.
    host.io.restart();
    host.io.run();
    EXPECT_EQ(view.item()->raw(), "# Title\n\nfirst paragraph dropped and more")
        << "a dropped render's text comes with the next one";

    view.update_markdown("# Other");
    view.render_now();
    EXPECT_EQ(view.item()->raw(), "# Other") << "a text that does not extend replaces";
}

TEST(OutputLine, KeepsTheWholeTextLiterally) {
    // update is given the whole text again and append only the new piece; both lead to one text in
    // which the brackets stay as typed.
    OutputLine line("[bold]not markup[/bold]\n", true);
    line.update("[bold]not markup[/bold]\nsecond\n");
    line.append("third");
    EXPECT_EQ(line.get_content(), "[bold]not markup[/bold]\nsecond\nthird");
    EXPECT_TRUE(line.is_command_line());
    EXPECT_EQ(line.item()->raw_text(), line.get_content());
}

}  // namespace
}  // namespace tavik::app
