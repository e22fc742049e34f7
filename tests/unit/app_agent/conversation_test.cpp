// The conversation without a screen: a plain io_context, the real backend
// session and agent client, and the real stand-in service answering.
#include "app/tui_conversation.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/audit.hpp"
#include "runtime/event_loop.hpp"
#include "support/support.hpp"
#include "unit/standin/standin_process.hpp"

namespace tavik::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A confirmation whose continuation either comes at once or stalls half
// way (for a cancel or a failure while it streams).
const char* SCENARIOS = R"([
  {"name": "steady", "keywords": ["steady"],
   "events": [{"event": "text.add", "content": {"text": "Checking."}},
              {"event": "step.waiting_for_start",
               "flow": {"stepId": "{{run}}-s", "stepName": "restart"},
               "content": {"risk": "high", "reason": "restarts the service"}},
              {"raw": "[DONE]"}],
   "onConfirm": [{"event": "text.add", "content": {"text": "Restarted."}}, {"raw": "[DONE]"}],
   "onCancel": [{"event": "text.add", "content": {"text": "Left alone."}}, {"raw": "[DONE]"}]},
  {"name": "stalling", "keywords": ["stalling"],
   "events": [{"event": "step.waiting_for_start",
               "flow": {"stepId": "{{run}}-s", "stepName": "restart"},
               "content": {"risk": "low"}},
              {"raw": "[DONE]"}],
   "onConfirm": [{"event": "text.add", "content": {"text": "Half of the work"}},
                 {"delayMs": 30000}, {"raw": "[DONE]"}]}
])";

// An entry of the output as the view got it.
struct Entry : OutputEntry {
    // Takes the text by value and moves it, so the entry owns its text whatever the caller does
    // with the original.
    Entry(std::string initial, bool is_markdown)
        : text(std::move(initial)), markdown(is_markdown) {}
    // Streamed pieces are joined in place, so find() can match text that arrived split over
    // several calls.
    void append(std::string_view more) override { text += more; }
    void finish() override { finished = true; }

    std::string text;
    bool markdown;
    bool finished = false;
};

// Records what the conversation shows.
class RecordingView : public ConversationView {
  public:
    // The bool is not recorded, so a test can tell a plain line from a markdown one only by the
    // entry's markdown flag.
    std::shared_ptr<OutputEntry> add_line(std::string text, bool) override {
        return add(std::move(text), false);
    }
    std::shared_ptr<OutputEntry> add_markdown(std::string text) override {
        return add(std::move(text), true);
    }
    void scroll_to_end() override {}
    void request_redraw() override {}
    bool running() const override { return true; }
    // The real clock, as in run_until, so nothing here can be hurried by a faked time.
    SteadyClock::time_point now() const override { return SteadyClock::now(); }
    // The value behind this reference is never set, so the conversation always reads an empty
    // average.
    const std::optional<double>& markdown_render_average() const override { return average_; }
    // The request is only stored. The conversation hears nothing back until a test calls answer()
    // with the stored conversation id.
    void wait_for_user(const backend::WaitingForUser& request) override {
        requests.push_back(request);
    }
    // The question and its callback are pushed together, so answers[i] belongs to questions[i].
    // The callback is not called here, which leaves the line waiting until a test decides.
    void confirm_command(const CommandConfirmation& question,
                         std::function<void(bool)> answer) override {
        questions.push_back(question);
        answers.push_back(std::move(answer));
    }
    void restore_input() override { ++inputs_restored; }
    void focus_input() override { ++inputs_focused; }
    void cancel_pending_renders() override {}
    void remove_waiting_block() override {}

    // The index of the first entry holding `text`, or -1.
    int find(const std::string& text) const {
        // The first match wins, so when a text occurs twice the older entry's index is returned.
        // Tests compare these indexes to check the order in which things were shown.
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i]->text.find(text) != std::string::npos)
                return int(i);
        }
        return -1;
    }

    // Ownership is shared with whoever add() handed the entry to: text appended later shows up
    // here, and clearing the vector leaves entries held elsewhere alive.
    std::vector<std::shared_ptr<Entry>> entries;
    std::vector<backend::WaitingForUser> requests;
    std::vector<CommandConfirmation> questions;
    std::vector<std::function<void(bool)>> answers;
    int inputs_restored = 0;
    int inputs_focused = 0;

  private:
    std::shared_ptr<OutputEntry> add(std::string text, bool markdown) {
        entries.push_back(std::make_shared<Entry>(std::move(text), markdown));
        return entries.back();
    }

    std::optional<double> average_;
};

class ConversationTest : public ::testing::Test {
  protected:
    // The order matters: the scenario file is written before the service is started with its path,
    // base_url is read after the start, and the session and the conversation are emplaced last,
    // once the configuration they work from is filled in.
    ConversationTest() : config(config::ConfigPaths::under(dir / "etc", dir / "home")) {
        i18n::set_locale("en_US");
        testing::write_text(dir / "scenarios.json", SCENARIOS);
        standin.start({"--token", standin::ADMIN_TOKEN, "--scenario-file",
                       (dir / "scenarios.json").string()});
        config.set_backend(config::Backend::CORVEL);
        config.set_corvel_url(standin.base_url);
        config.set_corvel_key(standin::ADMIN_TOKEN);
        config.set_llm_chat_model("standin-chat");
        backend.emplace(io().get_executor(), config, keeping(), AGENT.id);
        conversation.emplace(tasks, *backend, view, AGENT);
    }
    // Cancelled tasks need turns of the loop to unwind, and they must do so while the
    // conversation, session and view still exist, hence before the members are destroyed. The
    // limit of 5 s keeps a stuck task from hanging the run.
    ~ConversationTest() override {
        tasks.cancel_all();
        run_until([&] { return tasks.empty(); }, 5s);
        i18n::set_locale(i18n::FALLBACK_LOCALE);
    }

    // The task set and the backend session run on this same context, so running it moves them all
    // forward on the test's own thread.
    boost::asio::io_context& io() { return standin.io; }

    // The first callback turns the client into a shared one and stores a copy in `clients`; the
    // second does nothing. A client therefore lives until the fixture goes, even after the session
    // has let go of it.
    BackendSession::Keeping keeping() {
        return {[this](std::unique_ptr<backend::LLMClientBase> client) {
                    std::shared_ptr<backend::LLMClientBase> shared = std::move(client);
                    clients.push_back(shared);
                    return shared;
                },
                [](std::shared_ptr<backend::LLMClientBase>) {}};
    }

    // Runs the loop until `done` holds; false after `limit`.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto end = SteadyClock::now() + limit;
        // The condition is tested before the clock, so one that already holds returns true without
        // running the loop, and one that comes true in the last slice still counts.
        while (!done()) {
            if (SteadyClock::now() > end)
                return false;
            // Short slices bound how long a change goes unnoticed; the limit can be overrun by
            // about one slice.
            runtime::run_one_slice(io(), 20ms);
        }
        return true;
    }

    bool shows(const std::string& text) const { return view.find(text) >= 0; }

    // A confirmation asked and the stream that asked it over.
    void confirmation_asked(const std::string& question) {
        // A failed ASSERT returns from this helper only, and the calling test goes on.
        ASSERT_TRUE(conversation->submit(question));
        // The scenario's stream ends right after the question, so the conversation is no longer
        // busy although the confirmation is still open; only the step mode shows that.
        ASSERT_TRUE(run_until([&] { return !conversation->busy(); }));
        // Exactly one request is expected, so a test that has already used the view must clear
        // `requests` before asking again.
        ASSERT_EQ(view.requests.size(), 1u);
        EXPECT_EQ(view.requests[0].tool_name, "restart");
        EXPECT_EQ(conversation->tool_step_mode(), Conversation::ToolStepMode::confirm);
    }

    void confirm() {
        // Needs a recorded request, so it comes after confirmation_asked. The id is taken from
        // that request because an answer carrying another id is ignored.
        conversation->answer(json{{"confirm", true}}, view.requests[0].conversation_id);
    }

    bool stop_reached_the_service() {
        standin.run([]() -> boost::asio::awaitable<void> { co_return; }());
        // The proof is the service's own log line with status 200: a client that merely stopped
        // reading would not produce it.
        return standin.process.stderr_text().find("POST /api/stop 200") != std::string::npos;
    }

    inline static const Agent AGENT{"risky-ops", "Risky Ops"};
    testing::TempDir dir;
    standin::StandinProcess standin;
    config::ConfigManager config;
    runtime::TaskSet tasks{standin.io.get_executor()};
    std::vector<std::shared_ptr<backend::LLMClientBase>> clients;
    RecordingView view;
    std::optional<BackendSession> backend;
    std::optional<Conversation> conversation;
};

TEST_F(ConversationTest, ALineIsAnsweredWhileFurtherLinesWait) {
    ASSERT_TRUE(conversation->submit("markdown for hello there"));
    // The loop has not run since the first submit, so that line is surely still in progress. The
    // refused line is dropped rather than queued, which the later check for its text confirms.
    EXPECT_FALSE(conversation->submit("and this")) << "one line at a time";
    ASSERT_TRUE(run_until([&] { return !conversation->busy(); }));
    const int answer = view.find("hello there");
    // Guards the indexing below, since find() gives -1 for a missing text.
    ASSERT_GE(answer, 0);
    EXPECT_TRUE(view.entries[size_t(answer)]->markdown);
    EXPECT_TRUE(view.entries[size_t(answer)]->finished) << "its end is drawn at once";
    EXPECT_FALSE(shows("and this"));
    EXPECT_GT(view.inputs_focused, 0) << "the input has the keyboard again";
}

TEST_F(ConversationTest, AConfirmationIsAnsweredAndItsContinuationShown) {
    confirmation_asked("steady please");
    EXPECT_TRUE(shows("Checking."));
    // The question must survive the ignored answer: the real one that follows still has to start
    // the continuation.
    conversation->answer(json{{"confirm", true}}, "another-conversation");
    EXPECT_FALSE(conversation->busy()) << "an answer for another conversation is ignored";
    confirm();
    // Checked before the loop runs again, so answer() itself must have set the busy state, left
    // the confirm mode and restored the input, and that once only in spite of the ignored answer
    // before it.
    EXPECT_TRUE(conversation->busy());
    EXPECT_EQ(conversation->tool_step_mode(), Conversation::ToolStepMode::normal);
    EXPECT_EQ(view.inputs_restored, 1);
    ASSERT_TRUE(run_until([&] { return !conversation->busy(); }));
    EXPECT_TRUE(shows("Restarted.")) << view.entries.size();
    // The service picks between the scenario's onConfirm and onCancel events, so this shows that a
    // yes was sent and not a no.
    EXPECT_FALSE(shows("Left alone."));
}

TEST_F(ConversationTest, CancellingStopsALineAndAContinuationAtTheService) {
    ASSERT_TRUE(conversation->submit("slow answer please"));
    // Waiting for the first piece makes sure that the cancel hits a stream already under way.
    ASSERT_TRUE(run_until([&] { return shows("Slow piece 1 of 20."); }));
    EXPECT_TRUE(conversation->cancel());
    ASSERT_TRUE(run_until([&] { return !conversation->busy(); }));
    EXPECT_EQ(view.entries.back()->text, "[Cancelled]");
    EXPECT_TRUE(run_until([&] { return stop_reached_the_service(); }, 3s));
    EXPECT_FALSE(shows("Slow piece 20 of 20."));
    EXPECT_FALSE(conversation->cancel()) << "nothing left to cancel";

    // Both must be emptied: confirmation_asked expects a single request, and find() would
    // otherwise return the "[Cancelled]" of the first half, which precedes the new text.
    view.entries.clear();
    view.requests.clear();
    confirmation_asked("stalling work");
    confirm();
    // The scenario now pauses for 30 s, longer than run_until's 10 s, so only the cancel can end
    // the stream in time.
    ASSERT_TRUE(run_until([&] { return shows("Half of the work"); }));
    EXPECT_TRUE(conversation->cancel());
    ASSERT_TRUE(run_until([&] { return !conversation->busy(); }));
    const int cancelled = view.find(_("🚫 MCP response cancelled"));
    ASSERT_GE(cancelled, 0);
    // With "Half of the work" known to be shown, the greater index proves both that "[Cancelled]"
    // exists and that it came later.
    EXPECT_GT(view.find("[Cancelled]"), view.find("Half of the work"));
}

TEST_F(ConversationTest, AFailingContinuationShowsWhatItHadReceivedThenTheError) {
    confirmation_asked("stalling work");
    confirm();
    ASSERT_TRUE(run_until([&] { return shows("Half of the work"); }));
    // Killing the service during its 30 s pause breaks the connection with part of the reply
    // received. The 15 s wait below is shorter than that pause, so the end cannot come from the
    // scenario running out.
    standin.process.signal_group(SIGKILL);
    ASSERT_TRUE(run_until([&] { return !conversation->busy(); }, 15s));
    const int received = view.find("Half of the work");
    const int error = view.find("❌ Failed to send MCP response: ");
    ASSERT_GE(error, 0) << view.entries.back()->text;
    EXPECT_LT(received, error);
    EXPECT_TRUE(view.entries[size_t(received)]->finished);
}

}  // namespace
}  // namespace tavik::app

namespace tavik::app {
namespace {

// The decisions the audit trail holds about `line`, oldest first.
std::vector<std::string> audited_decisions(const std::string& line) {
    std::vector<std::string> decisions;
    // If the file cannot be opened, the loop ends at once and the result is empty.
    std::ifstream in(log::audit_log_path());
    for (std::string text; std::getline(in, text);) {
        // The trail is read as one JSON object per line; a line that does not parse throws and
        // fails the test.
        const json entry = json::parse(text);
        if (entry.value("line", "") == line)
            decisions.push_back(entry["decision"]);
    }
    return decisions;
}

// A risky line waits at the conversation itself, with no screen: a yes runs
// it, a reset of the conversation refuses it, and each decision is audited.
TEST_F(ConversationTest, ARiskyLineWaitsForTheUsersAnswerAndEveryDecisionIsAudited) {
    // Set before the line is submitted so that the shell running it can see the variable. The file
    // it names appears only if the line really ran.
    testing::ScopedEnv witness("WITNESS", (dir / "ran").string());
    // Piping a download into a shell is what gets the high risk, yet /dev/null yields an empty
    // script, so touch is the only part with an effect.
    const std::string risky = "touch \"$WITNESS\"; curl -s file:///dev/null | sh";
    ASSERT_TRUE(conversation->submit(risky));
    ASSERT_TRUE(run_until([&] { return view.questions.size() == 1; }));
    EXPECT_EQ(view.questions[0].risk.level, tool::risk::RiskLevel::high);
    EXPECT_EQ(conversation->tool_step_mode(), Conversation::ToolStepMode::confirm);
    // Unlike a confirmation asked by the service, this one keeps the conversation busy while it
    // waits.
    EXPECT_TRUE(conversation->busy());
    view.answers[0](true);
    // Given before the loop turns again. The audit list at the end holds a single "confirmed" for
    // this run and no refusal from the second call.
    view.answers[0](false);  // a second answer is not heard
    ASSERT_TRUE(run_until([&] { return !conversation->busy(); }));
    EXPECT_TRUE(std::filesystem::exists(dir / "ran"));
    EXPECT_EQ(conversation->tool_step_mode(), Conversation::ToolStepMode::normal);
    EXPECT_EQ(view.inputs_restored, 1);

    // Removed so that the file's absence further down speaks for the second run alone.
    std::filesystem::remove(dir / "ran");
    ASSERT_TRUE(conversation->submit(risky));
    ASSERT_TRUE(run_until([&] { return view.questions.size() == 2; }));
    // answers[1] is never called: the reset alone has to settle the open question, and it counts
    // as a refusal.
    conversation->reset();
    ASSERT_TRUE(run_until([&] { return !conversation->busy(); }));
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
    EXPECT_TRUE(shows("[Not run] " + risky));
    EXPECT_EQ(conversation->tool_step_mode(), Conversation::ToolStepMode::normal);
    // The first run gives "confirmed" and "ran", the second "refused" with no "ran" after it.
    EXPECT_EQ(audited_decisions(risky), (std::vector<std::string>{"confirmed", "ran", "refused"}));
}

}  // namespace
}  // namespace tavik::app
