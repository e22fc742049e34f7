#include "app/output_pipeline.hpp"
#include "app/output_widgets.hpp"
#include "tool/command_processor.hpp"

#include <algorithm>
#include <deque>

#include <gtest/gtest.h>

#include "../app_views/screen_text.hpp"
#include "../vorla/fixture.hpp"
#include "app/ui/markdown/output_view.hpp"
#include "runtime/http/errors.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>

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
    std::shared_ptr<OutputEntry> add_line(std::string text, bool command_line) override {
        auto line = std::make_shared<OutputLine>(std::move(text), command_line);
        view.add(line->item());
        return line;
    }
    std::shared_ptr<OutputEntry> add_markdown(std::string text) override {
        auto markdown = std::make_shared<MarkdownOutput>(*this, std::move(text));
        view.add(markdown->item());
        return markdown;
    }
    std::shared_ptr<OutputEntry> add_error_output(std::string text) override {
        error_outputs.push_back(text);
        return add_line(std::move(text), false);
    }
    void scroll_to_end() override { ++scrolls; }
    void request_redraw() override {}
    // Outside the application Markdown renders at once.
    bool running() const override { return is_running; }
    // The next of `readings` while there are any, else the steady clock.
    SteadyClock::time_point now() const override {
        if (readings.empty())
            return SteadyClock::now();
        auto reading = readings.front();
        readings.pop_front();
        return reading;
    }
    const std::optional<double>& markdown_render_average() const override {
        return timing.average();
    }
    void show_waiting_notice(std::optional<std::string> notice) override {
        notices.push_back(std::move(notice));
    }

    // RenderHost
    int render_generation() const override { return 0; }
    // Closes the loop with markdown_render_average: a slow render recorded here can lengthen the
    // wait before the next Markdown flush.
    void report_markdown_render_duration(double seconds) override { timing.record(seconds); }
    boost::asio::any_io_executor executor() override { return io.get_executor(); }
    int output_width() const override { return WIDTH; }

    bool show(backend::AnswerStream stream,
              OutputPipeline::Role role = OutputPipeline::Role::line) {
        return run(pipeline.consume(std::move(stream), role));
    }

    Rows shown() {
        using namespace ui::markdown::testing;
        return screen_rows(draw(view.render(WIDTH, 12), WIDTH, 12));
    }

    bool shows_row_with(const std::string& text) {
        Rows rows = shown();
        return std::any_of(rows.begin(), rows.end(),
                           [&](const std::string& row) { return row.find(text) != row.npos; });
    }

    // A stream of the given events, then `failure` when there is one; with
    // `silence_after`, it then waits for ever instead of ending.
    backend::AnswerStream events(std::vector<backend::AnswerEvent> list,
                                 std::exception_ptr failure = nullptr, bool silence_after = false) {
        return backend::AnswerStream::start(
            io.get_executor(),
            [list = std::move(list), failure,
             silence_after](backend::AnswerWriter& out) -> asio::awaitable<void> {
                for (const auto& item : list) {
                    backend::AnswerEvent event = item;
                    co_await out.write(std::move(event));
                }
                if (failure)
                    std::rethrow_exception(failure);
                if (silence_after) {
                    asio::steady_timer forever(co_await asio::this_coro::executor,
                                               SteadyClock::time_point::max());
                    co_await forever.async_wait(asio::use_awaitable);
                }
            });
    }

    static backend::AnswerEvent md(std::string text) {
        return backend::AnswerText{std::move(text)};
    }
    static backend::AnswerEvent out(std::string text) {
        return backend::CommandOutput{std::move(text)};
    }
    static backend::AnswerEvent figures(double seconds) {
        return backend::AnswerStatistics{{std::nullopt, std::nullopt, seconds}};
    }

    static constexpr int WIDTH = 60;
    ui::markdown::OutputView view;
    const SteadyClock::time_point clock = SteadyClock::now();
    mutable std::deque<SteadyClock::time_point> readings;
    RenderTiming timing;
    int scrolls = 0;
    std::vector<std::string> error_outputs;
    std::vector<std::optional<std::string>> notices;
    bool is_running = false;
    OutputPipeline pipeline{*this};
};

const nlohmann::json FINAL_STEP = {
    {"event", "executor.stop"},
    {"flow", {{"stepName", "FINAL"}}},
    {"metadata", {{"inputTokens", 120}, {"outputTokens", 45}, {"timeCost", 1.5}}}};

// A failing command's standard error is an entry of its own between its
// output with the failure line and the analysis; it never runs into either.
TEST_F(OutputPipelineTest, StandardErrorIsAnEntryOfItsOwnBeforeTheAnalysis) {
    server.on("/api/chat", Script::sse({text_event("The analysis.")}));
    EXPECT_TRUE(
        show(tool::process_command(io.get_executor(), "echo out; echo err >&2; exit 5", *client)));
    EXPECT_EQ(error_outputs, std::vector<std::string>{"err\n"});
    ASSERT_EQ(view.size(), 3u);
    EXPECT_TRUE(view.item(0)->raw_text().starts_with("out\n")) << view.item(0)->raw_text();
    EXPECT_EQ(view.item(1)->raw_text(), "err\n");
    EXPECT_EQ(view.item(2)->raw_text(), "The analysis.");
}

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
// entry after showing what was pending. The clock is read at the start and
// once per event.
TEST_F(OutputPipelineTest, PiecesAreShownAtFlushMoments) {
    using std::chrono::milliseconds;
    const auto interval = std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(STREAM_UI_FLUSH.flush_interval));
    const auto later = clock + milliseconds(10) + interval;
    const std::string big(size_t(STREAM_UI_FLUSH.flush_char_threshold), 'x');
    // Each reading is taken before its event is shown: the entries as they
    // stood after every event tell the flush moments.
    readings = {clock,
                clock,
                clock + milliseconds(10),
                later,
                later + milliseconds(10),
                later + milliseconds(20),
                later + milliseconds(30)};
    EXPECT_TRUE(show(events(
        {md("first"), md(" second"), md(" third"), md(" fourth"), out("$ out\n"), out(big)})));
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view.item(0)->raw_text(), "first second third fourth") << "flushed before the switch";
    EXPECT_EQ(view.item(1)->raw_text(), "$ out\n" + big);

    // A stream that then goes quiet shows what was due by then: a piece
    // within the interval waits, one after it brings the pending text along.
    auto shown_while_quiet = [&](std::vector<backend::AnswerEvent> list) {
        view.clear();
        auto quiet = events(std::move(list), nullptr, /*silence_after=*/true);
        asio::cancellation_signal stop;
        bool ended = false;
        asio::co_spawn(io, pipeline.consume(std::move(quiet)),
                       asio::bind_cancellation_slot(
                           stop.slot(), [&](std::exception_ptr, bool) { ended = true; }));
        runtime::run_slice(io, milliseconds(50));
        std::string text = view.size() == 1 ? view.item(0)->raw_text() : "?";
        stop.emit(asio::cancellation_type::all);
        runtime::run_slice(io, milliseconds(50));
        EXPECT_TRUE(ended);
        return text;
    };
    readings = {clock, clock, clock + milliseconds(10)};
    EXPECT_EQ(shown_while_quiet({md("first"), md(" second")}), "first");
    readings = {clock, clock, clock + milliseconds(10), later};
    EXPECT_EQ(shown_while_quiet({md("first"), md(" second"), md(" third")}), "first second third");
}

// Command output still waiting when the statistics come stays in its line.
TEST_F(OutputPipelineTest, StatisticsAfterCommandOutputKeepIt) {
    readings = {clock, clock, clock + std::chrono::milliseconds(10)};
    EXPECT_TRUE(show(events({out("out\n"), out("more\n"), figures(1.5)})));
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view.item(0)->raw_text(), "out\nmore\n");
    EXPECT_EQ(view.item(1)->raw_text(), "> 1.5s");
}

TEST(UsageDisplay, FiguresAreWholeTokensAndTrimmedSeconds) {
    using backend::Usage;
    const std::vector<std::pair<Usage, std::optional<std::string>>> cases = {
        {{120.0, 45.9, 3.2}, "↑120 ↓45 3.2s"},
        {{std::nullopt, std::nullopt, 2.0}, "2s"},
        {{std::nullopt, std::nullopt, 12.3456}, "12.346s"},
        {{std::nullopt, std::nullopt, 0.0004}, "0s"},
        {{-0.5, std::nullopt, std::nullopt}, "↑0"},
        {{}, std::nullopt},
    };
    for (const auto& [usage, display] : cases)
        EXPECT_EQ(usage_display(usage), display);
}

// In the running application a Markdown answer renders after a debounce; the
// end of the stream shows the whole answer without waiting for it.
TEST_F(OutputPipelineTest, TheEndOfAnAnswerIsRenderedAtOnce) {
    is_running = true;
    EXPECT_TRUE(show(events({md("# Report\n\n"), md("all "), md("good")})));
    ASSERT_EQ(view.size(), 1u);
    auto& answer = static_cast<ui::markdown::MarkdownDocument&>(*view.item(0));
    EXPECT_EQ(answer.raw(), "# Report\n\nall good");
}

TEST_F(OutputPipelineTest, StreamEndsShowWhatHappened) {
    // Nothing visible for longer than the time-out: the watchdog gives the
    // stream up, whether blank pieces came or none at all.
    OutputPipeline impatient{*this, {.give_up_after = std::chrono::milliseconds(50)}};
    auto silent = events({md("partial answer"), md("  ")}, nullptr, /*silence_after=*/true);
    EXPECT_TRUE(run(impatient.consume(std::move(silent))));
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view.item(0)->raw_text(), "partial answer  ");
    EXPECT_EQ(view.item(1)->raw_text(), "No response for a long time, processing stopped");

    view.clear();
    is_running = true;
    auto timeout = std::make_exception_ptr(runtime::http::TransportError(
        runtime::http::TransportErrorKind::timeout, "read timed out"));
    EXPECT_FALSE(show(events({}, timeout)));
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view.item(0)->raw_text(), "Request timeout, please try again later");
    view.clear();
    EXPECT_THROW(show(events({}, timeout), OutputPipeline::Role::continuation),
                 runtime::http::TransportError)
        << "a continuation's caller reports it";

    EXPECT_THROW(show(events({}, std::make_exception_ptr(std::runtime_error("boom")))),
                 std::runtime_error)
        << "left to the caller to show";

    // Text held back for the next flush moment is shown, and the answer
    // rendered, when the stream then fails: for a line and a continuation.
    for (auto role : {OutputPipeline::Role::line, OutputPipeline::Role::continuation}) {
        view.clear();
        readings = {clock, clock, clock};
        EXPECT_THROW(show(events({md("first"), md(" second")},
                                 std::make_exception_ptr(std::runtime_error("connection reset"))),
                          role),
                     std::runtime_error);
        ASSERT_EQ(view.size(), 1u);
        auto& answer = static_cast<ui::markdown::MarkdownDocument&>(*view.item(0));
        EXPECT_EQ(answer.raw(), "first second");
    }
}

// Silent for `silence`, then "hello" (no piece at all without it).
backend::AnswerStream silent_then_hello(asio::io_context& io,
                                        std::optional<std::chrono::milliseconds> silence) {
    return backend::AnswerStream::start(
        io.get_executor(), [silence](backend::AnswerWriter& out) -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            asio::steady_timer timer(executor, silence.value_or(std::chrono::hours(1)));
            co_await timer.async_wait(asio::use_awaitable);
            backend::AnswerEvent hello = backend::AnswerText{"hello"};
            co_await out.write(std::move(hello));
        });
}

TEST_F(OutputPipelineTest, ASilentStreamSaysHowLongItWaitsAndIsGivenUpAtTheLimit) {
    using namespace std::chrono_literals;
    const auto notice = [](int seconds) -> std::optional<std::string> {
        return "waiting for the model… " + std::to_string(seconds) + " s — ctrl+c cancels";
    };
    // Counted each second, gone when the text arrives.
    OutputPipeline waiting{*this, {.notice_after = 200ms, .give_up_after = 10s}};
    EXPECT_TRUE(run(waiting.consume(silent_then_hello(io, 1300ms))));
    EXPECT_EQ(notices,
              (std::vector<std::optional<std::string>>{notice(0), notice(1), std::nullopt}));
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(static_cast<ui::markdown::MarkdownDocument&>(*view.item(0)).raw(), "hello");

    // Nothing at all arrives: the limit still ends it, and the notice goes.
    view.clear();
    notices.clear();
    OutputPipeline impatient{*this, {.notice_after = 100ms, .give_up_after = 300ms}};
    EXPECT_FALSE(run(impatient.consume(silent_then_hello(io, std::nullopt))));
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view.item(0)->raw_text(), "No response for a long time, processing stopped");
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front(), notice(0));
    EXPECT_EQ(notices.back(), std::nullopt);

    // Cancelled while waiting: the notice goes with the line.
    notices.clear();
    asio::cancellation_signal cancel;
    bool ended = false;
    asio::co_spawn(io, waiting.consume(silent_then_hello(io, std::nullopt)),
                   asio::bind_cancellation_slot(cancel.slot(),
                                                [&](std::exception_ptr, bool) { ended = true; }));
    io.restart();
    io.run_for(400ms);
    ASSERT_EQ(notices, (std::vector<std::optional<std::string>>{notice(0)}));
    cancel.emit(asio::cancellation_type::all);
    io.restart();
    io.run_for(200ms);
    EXPECT_TRUE(ended);
    EXPECT_EQ(notices.back(), std::nullopt);
}

}  // namespace
}  // namespace tavik::app
