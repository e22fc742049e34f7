/*
 * Feeds streams of output pieces through an OutputPipeline into a real OutputView and checks which
 * entries come out and when. The fixture is both the surface the pipeline writes to and the host
 * its Markdown entries render through, so render times reported by an entry come back to the
 * pipeline as an average. Streams come from the loopback service, from `pieces`, or from
 * coroutines that throw. Time is taken from `clock` and `readings`, which makes the flush moments
 * and the long time-out testable without waiting.
 */
#include "app/output_pipeline.hpp"

#include <algorithm>
#include <deque>

#include <gtest/gtest.h>

#include "../app_views/screen_text.hpp"
#include "../vorla/fixture.hpp"
#include "app/ui/markdown/output_view.hpp"
#include "runtime/http/errors.hpp"

namespace tavik::app {
namespace {

namespace asio = boost::asio;
using tavik::testing::Script;
using vorla::testing::event;
using vorla::testing::text_event;
using Rows = std::vector<std::string>;

// The pipeline writing into a real output view, drawn off-screen, with the
// answers coming from the agent-service client and its loopback fake.
class OutputPipelineTest : public vorla::testing::VorlaTest,
                           public OutputSurface,
                           public RenderHost {
  protected:
    OutputPipelineTest() { client = make_client(); }

    // OutputSurface
    std::shared_ptr<OutputLine> add_line(std::string text, bool command_line) override {
        // The view gets the item and the pipeline the returned handle; text appended later through
        // the handle shows up in the same entry.
        auto line = std::make_shared<OutputLine>(std::move(text), command_line);
        view.add(line->item());
        return line;
    }
    std::shared_ptr<MarkdownOutput> add_markdown(std::string text) override {
        // The fixture itself is the host, so is_running decides whether this entry renders at once
        // or after its debounce.
        auto markdown = std::make_shared<MarkdownOutput>(*this, std::move(text));
        view.add(markdown->item());
        return markdown;
    }
    void scroll_to_end() override { ++scrolls; }
    void request_redraw() override {}
    // Outside the application Markdown renders at once.
    bool running() const override { return is_running; }
    // The next of `readings` while there are any, else `clock`.
    double now() const override {
        // With no readings queued, time stands still unless a test moves `clock`.
        if (readings.empty())
            return clock;
        double reading = readings.front();
        readings.pop_front();
        return reading;
    }
    const std::optional<double>& markdown_render_average() const override {
        return timing.average();
    }

    // RenderHost
    int render_generation() const override { return 0; }
    // Closes the loop with markdown_render_average: a slow render recorded here can lengthen the
    // wait before the next Markdown flush.
    void report_markdown_render_duration(double seconds) override { timing.record(seconds); }
    boost::asio::any_io_executor executor() override { return io.get_executor(); }
    int output_width() const override { return WIDTH; }

    // Gives back the result of consume_stream. An exception that leaves the coroutine comes out of
    // this call, which the EXPECT_THROW checks rely on.
    bool show(tool::OutputStream stream) { return run(pipeline.consume_stream(std::move(stream))); }

    Rows shown() {
        using namespace ui::markdown::testing;
        return screen_rows(draw(view.render(WIDTH, 12), WIDTH, 12));
    }

    bool shows_row_with(const std::string& text) {
        Rows rows = shown();
        return std::any_of(rows.begin(), rows.end(),
                           [&](const std::string& row) { return row.find(text) != row.npos; });
    }

    // A stream of the given pieces.
    tool::OutputStream pieces(std::vector<tool::OutputPiece> list) {
        // A capture of a coroutine lambda lives in the closure and not in the coroutine frame, so
        // the stream has to keep the closure until the last write is done.
        return tool::OutputStream::start(
            io.get_executor(),
            [list = std::move(list)](
                runtime::StreamWriter<tool::OutputPiece>& out) -> asio::awaitable<void> {
                for (const auto& item : list) {
                    // The captured list is const inside the lambda, so a piece is copied before it
                    // can be moved into the writer.
                    tool::OutputPiece piece = item;
                    co_await out.write(std::move(piece));
                }
            });
    }

    static constexpr int WIDTH = 60;
    ui::markdown::OutputView view;
    double clock = 1000;
    // Mutable because now() is const and yet takes each reading off the front.
    mutable std::deque<double> readings;
    RenderTiming timing;
    int scrolls = 0;
    bool is_running = false;
    // Declared last because it is built with *this as its surface: the view, the clock and the
    // timing exist before it and are destroyed after it.
    OutputPipeline pipeline{*this};
};

const nlohmann::json FINAL_STEP = {
    {"event", "executor.stop"},
    {"flow", {{"stepName", "FINAL"}}},
    {"metadata", {{"inputTokens", 120}, {"outputTokens", 45}, {"timeCost", 1.5}}}};

TEST_F(OutputPipelineTest, StatisticsBecomeAQuotedParagraphBelowTheAnswer) {
    server.on("/api/chat", Script::sse({text_event("The **answer**."), event(FINAL_STEP)}));
    EXPECT_TRUE(show(tool::process_command(io.get_executor(), "what is it?", *client)));
    // Answer and statistics share one entry. The blank line between them is what makes the quote a
    // paragraph of its own.
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view.item(0)->raw_text(), "The **answer**.\n\n> ↑120 ↓45 1.5s");
    EXPECT_TRUE(shows_row_with("The answer.")) << ::testing::PrintToString(shown());
    EXPECT_TRUE(shows_row_with("↑120 ↓45 1.5s"));
    EXPECT_FALSE(shows_row_with("> ↑120")) << "drawn as a quote, not as its markup";
}

TEST_F(OutputPipelineTest, StatisticsWithoutAnAnswerStandAlone) {
    server.on("/api/chat", Script::sse({event(FINAL_STEP)}));
    EXPECT_TRUE(show(tool::process_command(io.get_executor(), "what is it?", *client)));
    ASSERT_EQ(view.size(), 1u);
    // With nothing before it, the quote gets no leading blank lines.
    EXPECT_EQ(view.item(0)->raw_text(), "> ↑120 ↓45 1.5s");
}

// Small pieces wait for the flush interval; a change of kind starts a new
// entry after showing what was pending.
TEST_F(OutputPipelineTest, PiecesAreShownAtFlushMoments) {
    StreamState state;
    state.last_ui_flush_time = clock;
    // No time has passed since the last flush, so the first piece is shown because it opens an
    // entry, not because it is due. The return value tells whether the piece reached the view.
    EXPECT_TRUE(pipeline.process_stream_content("first", state, true, clock));
    EXPECT_FALSE(pipeline.process_stream_content(" second", state, true, clock + 0.01));
    EXPECT_EQ(view.item(0)->raw_text(), "first");
    // The wait is measured from the flush at `clock`, so it is over by now with 0.01 s to spare,
    // provided the measured render average has not stretched the interval. The flush takes "
    // second" along with " third".
    const double later = clock + 0.01 + STREAM_UI_FLUSH.flush_interval;
    EXPECT_TRUE(pipeline.process_stream_content(" third", state, true, later));
    EXPECT_EQ(view.item(0)->raw_text(), "first second third");

    EXPECT_FALSE(pipeline.process_stream_content(" fourth", state, true, later + 0.01));
    // The flag changes from Markdown to plain output. That forces " fourth" into its own entry
    // although only 0.01 s has passed since it came.
    EXPECT_TRUE(pipeline.process_stream_content("$ out\n", state, false, later + 0.02));
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view.item(0)->raw_text(), "first second third fourth") << "flushed before the switch";
    EXPECT_EQ(view.item(1)->raw_text(), "$ out\n");

    // Exactly the threshold in length and 0.01 s after the last flush, so the amount alone makes
    // it due.
    const std::string big(size_t(STREAM_UI_FLUSH.flush_char_threshold), 'x');
    EXPECT_TRUE(pipeline.process_stream_content(big, state, false, later + 0.03))
        << "enough text is shown at once";
    EXPECT_EQ(view.item(1)->raw_text(), "$ out\n" + big);
}

// Command output still waiting when the statistics come stays in its line.
TEST_F(OutputPipelineTest, StatisticsAfterCommandOutputKeepIt) {
    StreamState state;
    state.last_ui_flush_time = clock;
    EXPECT_TRUE(pipeline.process_stream_content("out\n", state, false, clock));
    EXPECT_FALSE(pipeline.process_stream_content("more\n", state, false, clock + 0.01));
    // The "[LLM_STATS] " mark is taken off and the rest is quoted in a Markdown entry. Being
    // Markdown after plain output it is also a change of kind, so "more\n" has to be flushed into
    // the first entry before.
    EXPECT_TRUE(pipeline.process_stream_content("[LLM_STATS] 1.5s", state, true, clock + 0.02));
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view.item(0)->raw_text(), "out\nmore\n");
    EXPECT_EQ(view.item(1)->raw_text(), "> 1.5s");
}

// In the running application a Markdown answer renders after a debounce; the
// end of the stream shows the whole answer without waiting for it.
TEST_F(OutputPipelineTest, TheEndOfAnAnswerIsRenderedAtOnce) {
    // The clock stands still here, so "all " and "good" do not become due by time passing; the end
    // of the stream has to bring them out.
    is_running = true;
    EXPECT_TRUE(show(pieces({{"# Report\n\n", true}, {"all ", true}, {"good", true}})));
    ASSERT_EQ(view.size(), 1u);
    // raw() is the text last rendered, not merely the text held, so a render still waiting for its
    // debounce would show here. The cast holds because the only entry is a Markdown one.
    auto& answer = static_cast<ui::markdown::MarkdownDocument&>(*view.item(0));
    EXPECT_EQ(answer.raw(), "# Report\n\nall good");
}

TEST_F(OutputPipelineTest, StreamEndsShowWhatHappened) {
    // Only blank pieces for longer than the time-out: the stream is given up.
    // The clock is read at the start and once per piece.
    readings = {clock, clock, clock + 1801};
    // Giving up after a partial answer still counts as success, unlike the transport time-out
    // below.
    EXPECT_TRUE(show(pieces({{"partial answer", true}, {"  ", true}, {"never shown", true}})));
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view.item(0)->raw_text(), "partial answer");
    EXPECT_EQ(view.item(1)->raw_text(), "No response for a long time, processing stopped");

    view.clear();
    is_running = true;
    auto timed_out = tool::OutputStream::start(
        io.get_executor(), [](runtime::StreamWriter<tool::OutputPiece>&) -> asio::awaitable<void> {
            throw runtime::http::TransportError(runtime::http::TransportErrorKind::timeout,
                                                "read timed out");
            // Never reached, but it makes the lambda a coroutine. Without it the lambda would be
            // an ordinary function that throws as soon as it is called, before there is a stream
            // to read from.
            co_return;
        });
    // A transport time-out is handled inside the pipeline: it becomes an entry for the user and a
    // false result instead of an exception.
    EXPECT_FALSE(show(std::move(timed_out)));
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view.item(0)->raw_text(), "Request timeout, please try again later");

    auto broken = tool::OutputStream::start(
        io.get_executor(), [](runtime::StreamWriter<tool::OutputPiece>&) -> asio::awaitable<void> {
            throw std::runtime_error("boom");
            co_return;
        });
    EXPECT_THROW(show(std::move(broken)), std::runtime_error) << "left to the caller to show";

    // Text held back for the next flush moment is shown when the stream
    // then fails.
    view.clear();
    auto failing_late = tool::OutputStream::start(
        io.get_executor(),
        [](runtime::StreamWriter<tool::OutputPiece>& out) -> asio::awaitable<void> {
            // The clock does not move, so " second" is still pending when the exception follows.
            for (const char* text : {"first", " second"}) {
                tool::OutputPiece piece{text, true};
                co_await out.write(std::move(piece));
            }
            throw std::runtime_error("connection reset");
        });
    // Showing the held text does not swallow the failure; the caller gets the exception as well.
    EXPECT_THROW(show(std::move(failing_late)), std::runtime_error);
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view.item(0)->raw_text(), "first second");
}

}  // namespace
}  // namespace tavik::app
