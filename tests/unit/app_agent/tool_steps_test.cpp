// Tool steps of an agent's answer as the output area shows them: the real
// agent client decodes a loopback fake's events, the real pipeline and
// tool-step display put them into a real output view.
#include <gtest/gtest.h>

#include "../vorla/fixture.hpp"
#include "app/output_pipeline.hpp"
#include "app/tui_conversation.hpp"
#include "app/tui_mcp_handler.hpp"
#include "app/ui/markdown/output_view.hpp"
#include "backend/vorla/mcp_helpers.hpp"
#include "sys/text.hpp"
#include "tool/command_processor.hpp"

namespace tavik::app {
namespace {

using nlohmann::json;
using tavik::testing::Script;
using vorla::testing::event;
using vorla::testing::text_event;
namespace Templates = vorla::MCPMessageTemplates;

// The smallest step event the client is fed here: the event type carries the status, while the
// flow's stepId is what ties later statuses to the same line.
json step(const std::string& type, const std::string& id, const std::string& name) {
    return {{"event", type}, {"flow", {{"stepId", id}, {"stepName", name}}}};
}

// A step's closing event. Its metadata end up behind the step's message, so 90, 20 and 2.1 are
// expected as "[ ↑90 ↓20 2.1s ]" in the tests below.
json finished(const std::string& id, const std::string& name) {
    json output = step("step.output", id, name);
    output["metadata"] = {{"inputTokens", 90}, {"outputTokens", 20}, {"timeCost", 2.1}};
    return output;
}

// Carries no stepId, so it gets no line in the step block. Its numbers close the answer text
// instead, as "> ↑120 ↓45 1.5s".
const json FINAL_STEP = {
    {"event", "executor.stop"},
    {"flow", {{"stepName", "FINAL"}}},
    {"metadata", {{"inputTokens", 120}, {"outputTokens", 45}, {"timeCost", 1.5}}}};

// The output area of the application as far as tool steps are concerned:
// any output widget but a tool block ends the cluster, as in the terminal.
class ToolStepsTest : public vorla::testing::VorlaTest,
                      public OutputSurface,
                      public RenderHost,
                      public ToolBlockSurface {
  protected:
    // The client must exist before answer() runs, which dereferences it without a check.
    ToolStepsTest() { client = make_client(); }

    // The cluster ends before the line is added, so the next step status opens a new block below
    // this line instead of growing the one above it.
    std::shared_ptr<OutputEntry> add_line(std::string text, bool command_line) override {
        display.end_cluster();
        auto line = std::make_shared<OutputLine>(std::move(text), command_line);
        view.add(line->item());
        return line;
    }
    // Like add_line(), this ends the cluster. The pipeline's answer text arrives here, whereas
    // tool blocks come through add_tool_block().
    std::shared_ptr<OutputEntry> add_markdown(std::string text) override {
        display.end_cluster();
        return append(std::move(text));
    }
    void scroll_to_end() override {}
    void request_redraw() override {}
    bool running() const override { return false; }
    SteadyClock::time_point now() const override { return SteadyClock::now(); }
    const std::optional<double>& markdown_render_average() const override {
        return timing.average();
    }
    // As the terminal does: a status without a line is plain output.
    std::optional<std::string> show_tool_step(const backend::ToolStepStatus& status) override {
        // An empty result tells the caller that the display has taken the status and nothing is
        // left to print. Otherwise the caller gets the message to show as ordinary output.
        if (display.show(status))
            return std::nullopt;
        return step_message(status);
    }
    void wait_for_user(const backend::WaitingForUser& request) override {
        display.show_waiting(request);
    }
    void end_tool_step_cluster() override { display.end_cluster(); }

    int render_generation() const override { return 0; }
    void report_markdown_render_duration(double) override {}
    boost::asio::any_io_executor executor() override { return io.get_executor(); }
    int output_width() const override { return 80; }

    // Unlike add_markdown(), this must not end the cluster: the block being added is the one that
    // the cluster's steps are shown in. The kind is recorded for the tests and does not change how
    // the block is built.
    std::shared_ptr<MarkdownOutput> add_tool_block(std::string text, ToolBlock kind) override {
        block_kinds.push_back(kind);
        return append(std::move(text));
    }
    // Blocks are looked up by their view item, so a block taken out by view.clear() no longer
    // counts as being on screen.
    bool on_screen(const std::shared_ptr<MarkdownOutput>& block) const override {
        return view.contains(block->item());
    }
    void remove_block(const std::shared_ptr<MarkdownOutput>& block) override {
        view.remove(block->item());
    }

    // Shared by answer text and tool blocks, and therefore silent about clusters; the callers
    // decide that. The fixture serves as each block's render host.
    std::shared_ptr<MarkdownOutput> append(std::string text) {
        auto block = std::make_shared<MarkdownOutput>(*this, std::move(text));
        view.add(block->item());
        return block;
    }

    // The texts of the output area's entries after the agent answered with `events`.
    std::vector<std::string> answer(const std::vector<std::string>& events) {
        // The script has to be in place before the request is made. run() then drives the whole
        // answer, so the texts read afterwards show only the final state of each entry, not the
        // steps in between.
        server.on("/api/chat", Script::sse(events));
        run(pipeline.consume(tool::process_command(io.get_executor(), "question", *client)));
        std::vector<std::string> texts;
        for (size_t i = 0; i < view.size(); ++i)
            texts.push_back(view.item(i)->raw_text());
        return texts;
    }

    // The step templates carry line breaks around the text; a block joins
    // the texts trimmed.
    static std::string line(const std::string& message) { return std::string(sys::trim(message)); }

    RenderTiming timing;
    ui::markdown::OutputView view;
    std::vector<ToolBlock> block_kinds;  // of every tool block made
    // The display and the pipeline both work on the fixture itself, through different base
    // classes. They are declared after the view and block_kinds, so they are built later and
    // destroyed earlier than the members their callbacks use.
    ToolStepDisplay display{*this};
    OutputPipeline pipeline{*this};
};

// s1 passes through init, input and output on one line, while s2 and s3 add lines of their own.
// The text " More." between them extends the existing answer entry and does not go through a new
// widget, so s3 still joins the block of s1 and s2.
TEST_F(ToolStepsTest, EachStepKeepsOneLineThatItsLaterStatusesReplace) {
    auto texts = answer({text_event("Looking."), event(step("step.init", "s1", "ls")),
                         event(step("step.input", "s1", "ls")), event(finished("s1", "ls")),
                         event(step("step.init", "s2", "df")), text_event(" More."),
                         event(step("step.init", "s3", "du")), event(FINAL_STEP)});
    // An assertion, not an expectation, because the lines below index into the list.
    ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0], "Looking. More.\n\n> ↑120 ↓45 1.5s")
        << "text that only grows the answer keeps it above the steps";
    // Only the output message of s1 is left, which shows that its init and input texts were
    // replaced and not appended.
    EXPECT_EQ(texts[1], line(Templates::output_message("ls")) + "  [ ↑90 ↓20 2.1s ]\n\n" +
                            line(Templates::init_message("df")) + "\n\n" +
                            line(Templates::init_message("du")))
        << "three steps in one block, in the order they first appeared";
    EXPECT_FALSE(display.cluster_active()) << "the statistics end the cluster";
}

// Here the first step comes before the answer text, so "Answer" needs a new widget and
// add_markdown() ends the cluster of s1. Three entries result: the block of s1, the answer, and
// the block holding s2 and the late output of s1.
TEST_F(ToolStepsTest, ANewOutputWidgetBetweenStepsStartsANewBlock) {
    auto texts = answer({event(step("step.init", "s1", "ls")), text_event("Answer"),
                         event(step("step.init", "s2", "df")), event(finished("s1", "ls"))});
    ASSERT_EQ(texts.size(), 3u) << ::testing::PrintToString(texts);
    // The closed block keeps the text it had when its cluster ended, although s1 finished later.
    EXPECT_EQ(texts[0], line(Templates::init_message("ls")));
    EXPECT_EQ(texts[1], "Answer");
    // The answer ended the first cluster: what follows, a late status of its
    // step included, goes to the block below the answer.
    EXPECT_EQ(texts[2], line(Templates::init_message("df")) + "\n\n" +
                            line(Templates::output_message("ls")) + "  [ ↑90 ↓20 2.1s ]");
}

// A waiting step leaves its progress line as it was and adds a second block for the request. The
// later calls go to the display directly, without another agent answer.
TEST_F(ToolStepsTest, AWaitingStepIsShownInOneWaitingBlockUntilItIsRemoved) {
    json waiting = step("step.waiting_for_start", "s1", "rm");
    waiting["content"] = {{"risk", "high"}, {"reason", "deletes files"}};
    auto texts = answer({event(step("step.init", "s1", "rm")), event(waiting)});
    ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0], line(Templates::init_message("rm")));
    // Only the reason from the event's content is looked for, so the wording around it may change
    // freely.
    EXPECT_NE(texts[1].find("deletes files"), std::string::npos) << texts[1];
    ASSERT_TRUE(display.waiting_block());
    // block_kinds gets one entry per block made and never shrinks, so it proves that exactly one
    // block of each kind was created up to here.
    EXPECT_EQ(block_kinds, (std::vector<ToolBlock>{ToolBlock::progress, ToolBlock::waiting}))
        << "the waiting block has a look of its own";

    // A different kind of request, with a message in place of a risk and reason, still goes into
    // the existing block: the view stays at two entries.
    display.show_waiting(
        {backend::WaitingForUser::Kind::parameters, "ask", "conv-1", json{{"message", "host?"}}});
    EXPECT_EQ(view.size(), 2u) << "the one waiting block takes the newer request";
    EXPECT_NE(view.item(1)->raw_text().find("host?"), std::string::npos);

    // Removal must reach both sides: the entry leaves the view and the display forgets its block.
    display.remove_waiting_block();
    EXPECT_EQ(view.size(), 1u);
    EXPECT_FALSE(display.waiting_block());
}

// Clearing the view does not tell the display anything, so the two calls belong together: one
// empties the output, the other drops the display's record of the steps in it.
TEST_F(ToolStepsTest, AfterTheOutputIsClearedStepsStartAFreshBlock) {
    answer({event(step("step.init", "s1", "ls"))});
    view.clear();
    display.reset();
    // The id s1 was used before the reset, yet the status lands in a new block. With empty
    // metadata the line is the bare output message, without the bracketed numbers.
    EXPECT_TRUE(display.show({"s1", "ls", backend::StepState::completed, {}}));
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view.item(0)->raw_text(), line(Templates::output_message("ls")));
    // Without a step id there is no line to replace. The false result is what makes
    // show_tool_step() fall back to plain output.
    EXPECT_FALSE(display.show({"", "ls", backend::StepState::completed, {}}))
        << "a status without a line of its own";
}

// The verdicts have an order: a busy client refuses even a result of its own conversation. An idle
// one then needs a conversation, and it must match unless the result names none.
TEST(ResultAcceptance, OnlyAnIdleClientInTheSameConversationTakesTheAnswer) {
    struct Case {
        bool processing;
        std::string client_conversation;
        std::string result_conversation;
        ResultVerdict verdict;
    };
    const std::vector<Case> cases = {
        {false, "c1", "c1", ResultVerdict::accept},
        {false, "c1", "", ResultVerdict::accept},
        {true, "c1", "c1", ResultVerdict::busy},
        {false, "", "c1", ResultVerdict::no_conversation},
        {false, "c2", "c1", ResultVerdict::other_conversation},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(judge_result(c.processing, c.client_conversation, c.result_conversation),
                  c.verdict)
            << c.processing << " " << c.client_conversation << " " << c.result_conversation;
    }
}

}  // namespace
}  // namespace tavik::app
