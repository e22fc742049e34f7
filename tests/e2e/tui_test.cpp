// The real assistant in a tmux pane, answering from the real stand-in service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/support.hpp"
#include "support/tmux.hpp"
#include "unit/standin/standin_process.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Tui : public ::testing::Test {
  protected:
    void SetUp() override {
        standin.start();
        write_openai_config(home.path(), standin.base_url + "/v1");
        open();
    }

    // A new assistant in a new pane, on the same home; the old one, if any,
    // loses its terminal and ends.
    void open() {
        // Ends the old session before the new one is built. Assigning alone would construct the
        // new pane first, and two assistants would share the home for a moment.
        tui.reset();
        tui = std::make_unique<TmuxSession>(std::vector<std::string>{TAVIK_BINARY},
                                            TmuxSession::program_pane(home.path()));
        ASSERT_TRUE(tui->wait_for("Enter command or question...")) << tui->capture();
    }

    // The screen row the terminal cursor is on: the input's, at its caret.
    std::string caret_row() {
        // The cursor's row counts from 0, so row 2 means stepping over two newlines; the text up
        // to the next newline is the row.
        const int row = tui->cursor().second;
        const std::string screen = tui->capture();
        std::size_t at = 0;
        for (int i = 0; i < row && at != std::string::npos; ++i)
            at = screen.find('\n', at) + 1;
        return screen.substr(at, screen.find('\n', at) - at);
    }

    // Waits until the input's caret row shows `text`.
    bool input_shows(std::string_view text) {
        // Fifty looks 100 ms apart, about five seconds. Since only the caret's row is read, the
        // same text in the output above does not count.
        for (int i = 0; i < 50; ++i) {
            if (caret_row().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Waits until `text` is on the screen `count` times.
    bool wait_for_count(std::string_view text, int count) {
        // The count has to match exactly: with more occurrences than `count` it goes on polling
        // and returns false after about ten seconds.
        for (int i = 0; i < 100; ++i) {
            const std::string screen = tui->capture();
            int seen = 0;
            for (auto at = screen.find(text); at != std::string::npos;
                 at = screen.find(text, at + 1))
                ++seen;
            if (seen == count)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::filesystem::path history_file() const {
        return home / ".local/state/tavik-assistant/history";
    }

    void submit(std::string_view line) {
        tui->type(line);
        tui->send_keys({"Enter"});
    }

    // Chat requests the stand-in has seen so far.
    size_t chat_requests() {
        // The coroutine itself does nothing and so adds no request to the count; the log is read
        // after it has run.
        standin.run([]() -> boost::asio::awaitable<void> { co_return; }());
        std::string log = standin.process.stderr_text();
        size_t count = 0;
        for (size_t at = log.find("/v1/chat/completions"); at != std::string::npos;
             at = log.find("/v1/chat/completions", at + 1)) {
            ++count;
        }
        return count;
    }

    // Chat requests once the start-up check of the endpoint has made its own.
    size_t chat_requests_after_startup_check() {
        // Settled means two readings 200 ms apart that agree and are not zero. Without the zero
        // test, the silence before the first request would pass for the end of the check. After 50
        // rounds the last reading is returned as it is.
        size_t seen = chat_requests();
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(200ms);
            size_t now = chat_requests();
            if (now == seen && now > 0)
                break;
            seen = now;
        }
        return seen;
    }

    // Polls tmux's paste buffer until it holds `expected`; what it holds.
    std::optional<std::string> buffer_once_it_is(const std::string& expected) {
        // An earlier copy may still be the newest buffer, so the loop waits for the expected text
        // and not for just any. After about three seconds it returns what was there last, which
        // lets the caller's EXPECT_EQ show the difference.
        std::optional<std::string> copied;
        for (int i = 0; i < 30 && copied != expected; ++i) {
            std::this_thread::sleep_for(100ms);
            copied = tui->newest_buffer();
        }
        return copied;
    }

    // Members are destroyed in reverse order: the pane goes first, then the service it talks to,
    // and the home last.
    TempDir home;
    standin::StandinProcess standin;
    std::unique_ptr<TmuxSession> tui;
};

TEST_F(Tui, QuestionIsStreamedRenderedAndTheHistoryGoesWithTheNext) {
    EXPECT_NE(tui->capture().find("|_   _|"), std::string::npos)
        << "the logo fills the empty output";
    submit("what is a pipe");
    ASSERT_TRUE(tui->wait_for("can say about what is a pipe")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("> what is a pipe"));
    EXPECT_TRUE(tui->wait_for("│ Service ")) << "tables are drawn";
    EXPECT_EQ(tui->capture().find("|_   _|"), std::string::npos) << "the logo is gone";
    submit("and again");
    // The three messages are the first question, its answer and the second question; two of them
    // are the user's.
    EXPECT_TRUE(tui->wait_for("I received 3 messages in this request, 2 of them from you"))
        << tui->capture();
}

TEST_F(Tui, CommandsRunLocallyAndOnlyFailuresReachTheModel) {
    // The baseline must be taken after the start-up requests have settled, or a late one would be
    // counted against the commands below.
    const size_t checks = chat_requests_after_startup_check();
    submit("echo hello-from-the-shell");
    ASSERT_TRUE(tui->wait_for("[Command finished] Exit code: 0")) << tui->capture();
    EXPECT_NE(tui->capture().find("hello-from-the-shell\n"), std::string::npos);
    EXPECT_EQ(chat_requests(), checks);

    submit("false");
    ASSERT_TRUE(tui->wait_for("[Command failed] Exit code: 1")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("exited with non-zero status 1")) << tui->capture();
    EXPECT_EQ(chat_requests(), checks + 1);

    submit("ls --format=long");
    EXPECT_TRUE(tui->wait_for("Unsafe command detected; execution blocked.")) << tui->capture();
    // Still one above the baseline, the one `false` caused: a blocked line is reported locally and
    // not sent to the model.
    EXPECT_EQ(chat_requests(), checks + 1);
}

// Each search resumes one character after the last match, so overlapping matches count too.
size_t occurrences(const std::string& text, std::string_view of) {
    size_t count = 0;
    for (size_t at = text.find(of); at != std::string::npos; at = text.find(of, at + 1))
        ++count;
    return count;
}

// A line that would destroy something waits in place of the input line: on
// Escape or Enter (the focus is on Cancel) it does not run, on y it does; a
// medium risk runs on Enter. Every decision is one entry of the audit trail.
TEST_F(Tui, RiskyLinesWaitForTheUserAndEveryDecisionIsAudited) {
    const std::string risky =
        "touch ~/ran-marker; curl -s -H 'Authorization: Bearer e2e-secret-token' "
        "file:///dev/null | sh";
    const std::string reason = "runs a script downloaded from the network (curl) unseen";
    auto ask = [&] {
        submit(risky);
        ASSERT_TRUE(tui->wait_for(reason)) << tui->capture();
    };
    // Unlike the fixture's function of this name, it stops polling once `count` is reached or
    // passed, and only then demands equality. One entry too many therefore fails at once.
    auto wait_for_count = [&](std::string_view text, size_t count) {
        for (int i = 0; i < 50 && occurrences(tui->capture(), text) < count; ++i)
            std::this_thread::sleep_for(100ms);
        return occurrences(tui->capture(), text) == count;
    };

    ask();
    const std::string screen = tui->capture();
    EXPECT_NE(screen.find("High risk"), std::string::npos) << screen;
    EXPECT_NE(screen.find("$ " + risky), std::string::npos) << screen;
    tui->send_keys({"Escape"});
    // The question has to be gone before the next ask(), whose wait would otherwise be met by the
    // old one still on the screen.
    ASSERT_TRUE(tui->wait_gone(reason)) << tui->capture();
    EXPECT_TRUE(wait_for_count("[Not run] touch ~/ran-marker", 1)) << tui->capture();
    ask();
    tui->send_keys({"Enter"});
    ASSERT_TRUE(tui->wait_gone(reason)) << tui->capture();
    // Two, because the entry of the first refusal is still on the screen.
    EXPECT_TRUE(wait_for_count("[Not run] touch ~/ran-marker", 2)) << tui->capture();
    // Gives a command that was started in spite of the refusal time to create the file; checked at
    // once, its absence would prove little.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(home / "ran-marker"));

    ask();
    tui->type("y");
    ASSERT_TRUE(tui->wait_for("[Command finished] Exit code: 0")) << tui->capture();
    EXPECT_TRUE(fs::exists(home / "ran-marker"));

    // The shell learns the command's name, touch, only by running the substitution, which is rated
    // a medium risk. Enter alone therefore runs it, where it refused the line above.
    submit("env $(echo touch) ~/medium-marker");
    ASSERT_TRUE(tui->wait_for("the command name is computed")) << tui->capture();
    tui->send_keys({"Enter"});
    // The first of the two summaries belongs to the risky line confirmed with y.
    ASSERT_TRUE(wait_for_count("[Command finished] Exit code: 0", 2)) << tui->capture();
    EXPECT_TRUE(fs::exists(home / "medium-marker"));

    // A reset of the conversation takes the question away: the line is
    // refused and the input line works again.
    ask();
    tui->send_keys({"C-r"});
    ASSERT_TRUE(tui->wait_gone(reason)) << tui->capture();
    // So does ctrl+c, which cancels the line as it would a running command.
    ask();
    tui->send_keys({"C-c"});
    ASSERT_TRUE(tui->wait_gone(reason)) << tui->capture();
    submit("ls --format=long");
    ASSERT_TRUE(tui->wait_for("Unsafe command detected; execution blocked.")) << tui->capture();
    submit("echo no-risk-here");
    ASSERT_TRUE(tui->wait_for("[Command finished] Exit code: 0")) << tui->capture();

    const fs::path trail = home / ".local/state/tavik-assistant/audit.log";
    EXPECT_EQ(mode_of(trail), 0600u);
    EXPECT_EQ(mode_of(trail.parent_path()), 0700u);
    const std::string text = read_text(trail);
    // Searches the whole file, so the token may not appear in any field, not just in the command
    // line.
    EXPECT_EQ(text.find("e2e-secret-token"), std::string::npos) << text;
    std::vector<nlohmann::json> entries;
    // One JSON object per line. Stepping past the newline that ends the last entry puts `at` at
    // the end of the text, so no empty entry is parsed.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        entries.push_back(nlohmann::json::parse(text.substr(at, end - at)));
        at = end + 1;
    }
    // In the order of the steps above: Escape, Enter, y, the medium risk, ctrl+r, ctrl+c, the
    // blocked line and the harmless one. A confirmed line leaves two entries, the decision and the
    // run; a line that raised no question leaves just "ran".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"refused", risky},
        {"refused", risky},
        {"confirmed", risky},
        {"ran", risky},
        {"confirmed", "env $(echo touch) ~/medium-marker"},
        {"ran", "env $(echo touch) ~/medium-marker"},
        {"refused", risky},
        {"refused", risky},
        {"blocked", "ls --format=long"},
        {"ran", "echo no-risk-here"},
    };
    ASSERT_EQ(entries.size(), expected.size()) << text;
    const std::string redacted = "Bearer [redacted]";
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& entry = entries[i];
        EXPECT_EQ(entry["decision"], expected[i].first) << i;
        std::string line = expected[i].second;
        // Only the token is replaced and the rest of the line is kept, so "Bearer
        // e2e-secret-token'" is expected as "Bearer [redacted]'", closing quote included.
        if (auto token = line.find("Bearer e2e-secret-token"); token != std::string::npos)
            line.replace(token, std::string("Bearer e2e-secret-token").size(), redacted);
        EXPECT_EQ(entry["line"], line) << i;
        EXPECT_EQ(entry["kind"], "command");
        for (const char* field : {"time", "user", "host", "cwd"})
            EXPECT_FALSE(entry[field].get<std::string>().empty()) << field << " of " << i;
        // Only a line that ran has an exit status and a duration. "confirmed" is written without
        // them, as are "refused" and "blocked".
        EXPECT_EQ(entry.contains("exit"), expected[i].first == "ran") << i;
        EXPECT_EQ(entry.contains("duration"), expected[i].first == "ran") << i;
    }
    // The trail gives the same reason the user was shown. Entry 3 is the risky line's run, entry 9
    // the harmless echo, whose list of reasons is present but empty.
    EXPECT_EQ(entries[0]["reasons"], nlohmann::json::array({reason}));
    EXPECT_EQ(entries[3]["exit"], 0);
    EXPECT_EQ(entries[9]["reasons"], nlohmann::json::array());
}

// An audit trail that cannot be written costs one warning, never a command.
TEST_F(Tui, AnUnwritableAuditTrailWarnsOnceAndCommandsStillRun) {
    // With a plain file at this path, nothing can be created below it. That holds for root as
    // well, whom permission bits would not stop.
    write_text(home / ".local/state/tavik-assistant", "a file where the directory belongs\n");
    submit("echo first-despite-audit");
    ASSERT_TRUE(tui->wait_for("The audit trail cannot be written")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("first-despite-audit\n")) << tui->capture();
    submit("echo second-despite-audit");
    EXPECT_TRUE(tui->wait_for("second-despite-audit\n")) << tui->capture();
    // Counted after the second command has printed, when a repeated warning would have had its
    // occasion.
    EXPECT_EQ(occurrences(tui->capture(), "The audit trail cannot be written"), 1u)
        << tui->capture();
}

TEST_F(Tui, CtrlCCancelsARunningCommandAndTheInputWorksAgain) {
    submit("sleep 30");
    // The command must be running when the key arrives: with nothing running, ctrl+c copies
    // instead of cancelling.
    std::this_thread::sleep_for(300ms);
    tui->send_keys({"C-c"});
    ASSERT_TRUE(tui->wait_for("[Cancelled]")) << tui->capture();
    submit("echo after-cancel");
    // Three seconds is far less than the 30 of the sleep, so this output cannot come from the
    // sleep having simply run out.
    EXPECT_TRUE(tui->wait_for("after-cancel\n", 3s)) << tui->capture();
}

TEST_F(Tui, CtrlRClearsTheOutputAndBringsBackTheLogo) {
    submit("echo before-reset");
    ASSERT_TRUE(tui->wait_for("[Command finished]")) << tui->capture();
    tui->send_keys({"C-r"});
    // The text stands both in the echoed command line and in its output; both have to disappear.
    EXPECT_TRUE(tui->wait_gone("before-reset")) << tui->capture();
    EXPECT_NE(tui->capture().find("|_   _|"), std::string::npos);
}

TEST_F(Tui, EarlierLinesComeBackWithUpAfterARestartButNotThoseLedByABlank) {
    int finished = 0;
    // The leading blank of the third line is what keeps it out of the history. It runs like the
    // others, so its summary is counted too.
    for (const char* line : {"echo first-line", "echo second-line", " echo secret-line"}) {
        submit(line);
        ++finished;
        ASSERT_TRUE(wait_for_count("[Command finished]", finished)) << tui->capture();
    }
    EXPECT_EQ(mode_of(history_file()), 0600u);
    EXPECT_EQ(read_text(history_file()).find("secret-line"), std::string::npos);

    // A new process on the same home: what Up recalls now has to come from the file.
    open();
    // The secret line was the last to run, yet the first Up gives the one before it.
    tui->send_keys({"Up"});
    EXPECT_TRUE(input_shows("> echo second-line")) << tui->capture();
    tui->send_keys({"Up"});
    EXPECT_TRUE(input_shows("> echo first-line")) << tui->capture();
    // Two steps back for the two taken up, which leaves the input empty and showing its
    // placeholder.
    tui->send_keys({"Down", "Down"});
    EXPECT_TRUE(input_shows("Enter command or question...")) << "Down past the newest";

    // Typed text narrows the walk to lines starting with it; the recalled
    // line, edited, is what Enter runs.
    tui->type("echo f");
    // "echo second-line" is newer but does not start with "echo f", so the walk passes over it.
    tui->send_keys({"Up"});
    EXPECT_TRUE(input_shows("> echo first-line")) << tui->capture();
    // Typed at the end of the recalled line, giving "echo first-line2".
    tui->type("2");
    tui->send_keys({"Enter"});
    EXPECT_TRUE(tui->wait_for("first-line2\n")) << tui->capture();
    tui->type("echo s");
    // Up recalls a line starting with "echo s", and Escape puts the typed text back. The blank
    // after the s in the check below tells it from "echo second-line".
    tui->send_keys({"Up", "Escape"});
    EXPECT_TRUE(input_shows("> echo s ")) << tui->capture();
    EXPECT_NE(read_text(history_file()).find("echo first-line2\n"), std::string::npos);

    // A line the blacklist blocked is kept, so that it can be corrected.
    tui->send_keys(std::vector<std::string>(6, "BSpace"));
    // The six backspaces have removed the six characters of "echo s", so this line is typed into
    // an empty input.
    submit("ls --format=long");
    ASSERT_TRUE(tui->wait_for("Unsafe command detected")) << tui->capture();
    tui->send_keys({"Up"});
    EXPECT_TRUE(input_shows("> ls --format=long")) << tui->capture();
}

// A history file that is not ours is left alone with one warning: nothing is
// recalled from it, and nothing written through a link planted in its place.
TEST_F(Tui, CorruptOrLinkedHistoryFilesAreIgnored) {
    const auto victim = home / "victim";
    write_text(victim, "echo from-the-victim\n");
    // The corrupt file begins with a good line, which must not be recalled either. The link leads
    // to a well-formed file, so there the link alone is the reason to refuse it.
    const std::pair<const char*, std::function<void()>> plants[] = {
        {"corrupt", [&] { write_text(history_file(), "echo corrupt\nbroken \\q\n"); }},
        {"link", [&] { std::filesystem::create_symlink(victim, history_file()); }},
    };
    for (const auto& [name, plant] : plants) {
        SCOPED_TRACE(name);
        std::filesystem::create_directories(history_file().parent_path());
        // Removes what the round before left, since a symlink cannot be created over an existing
        // file. Removing a link leaves its target alone.
        std::filesystem::remove(history_file());
        plant();
        // The assistant opened by SetUp started before the file was planted; a new one finds it
        // there from the start.
        open();
        tui->send_keys({"Up"});
        // The placeholder is on the screen before Up is pressed as well, so without this pause the
        // check could pass before the key was handled.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(input_shows("Enter command or question...")) << tui->capture();
        submit("echo after-plant");
        ASSERT_TRUE(tui->wait_for("[Command finished]")) << tui->capture();
    }
    // Checked after a command was submitted with the link in place: it was neither written through
    // nor replaced by a file of its own.
    EXPECT_EQ(read_text(victim), "echo from-the-victim\n");
    EXPECT_TRUE(std::filesystem::is_symlink(history_file()));
}

TEST_F(Tui, AltEnterMakesATwoLineQuestionThatArrivesWhole) {
    tui->type("why is the disk");
    tui->send_keys({"M-Enter"});
    tui->type("so full today");
    // This looks at the caret's row, so it shows that the caret moved to a second row. The first
    // row has to be searched for on the whole screen.
    ASSERT_TRUE(input_shows("so full today")) << tui->capture();
    EXPECT_NE(tui->capture().find("│> why is the disk "), std::string::npos)
        << "the first row stays above";
    tui->send_keys({"Enter"});
    // The stand-in echoes the first line and counts the whole question:
    // 15 + 1 + 13 characters.
    ASSERT_TRUE(tui->wait_for("can say about why is the disk")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("29 characters")) << tui->capture();
}

TEST_F(Tui, APastedScriptRunsWholeAsTheShellCommand) {
    // The newline inside the paste must not submit anything; both lines wait in the input until
    // Enter.
    tui->paste("echo pasted-one\necho pasted-two");
    ASSERT_TRUE(input_shows("echo pasted-two")) << tui->capture();
    EXPECT_NE(tui->capture().find("│> echo pasted-one "), std::string::npos);
    tui->send_keys({"Enter"});
    ASSERT_TRUE(tui->wait_for("[Command finished] Exit code: 0")) << tui->capture();
    const std::string screen = tui->capture();
    // The newline in front demands a row that begins with the output, which the echoed "echo
    // pasted-one" does not.
    EXPECT_NE(screen.find("\npasted-one\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\npasted-two\n"), std::string::npos) << screen;
}

TEST_F(Tui, CtrlQAsksOnceAndQuitsOnConfirmation) {
    tui->send_keys({"C-q"});
    ASSERT_TRUE(tui->wait_for("Quit Tavik Assistant?")) << tui->capture();
    tui->send_keys({"C-q"});
    std::string screen = tui->capture();
    // The first and the last match are at the same place, so the second ctrl+q opened no second
    // dialog.
    EXPECT_EQ(screen.find("Quit Tavik Assistant?"), screen.rfind("Quit Tavik Assistant?"))
        << "one dialog";
    tui->send_keys({"Right", "Enter"});
    ASSERT_TRUE(tui->wait_gone("Quit Tavik Assistant?")) << tui->capture();
    // The dialog closing does not yet mean the program has ended, so tmux is asked for up to about
    // five seconds whether the pane's process is dead.
    auto dead = tui->tmux({"display-message", "-p", "#{pane_dead}"});
    for (int i = 0; i < 50 && dead.out != "1\n"; ++i) {
        std::this_thread::sleep_for(100ms);
        dead = tui->tmux({"display-message", "-p", "#{pane_dead}"});
    }
    EXPECT_EQ(dead.out, "1\n") << tui->capture();
}

TEST_F(Tui, CtrlCWhileIdleCopiesTheFocusedAnswerThroughOsc52) {
    submit("echo copy-me-please");
    ASSERT_TRUE(tui->wait_for("[Command finished]")) << tui->capture();
    // Tab moves the focus from the input to the output, and with no command running ctrl+c copies
    // the entry there.
    tui->send_keys({"Tab", "C-c"});
    std::optional<std::string> copied;
    for (int i = 0; i < 30 && !copied; ++i) {
        std::this_thread::sleep_for(100ms);
        copied = tui->newest_buffer();
    }
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->find("copy-me-please"), std::string::npos) << *copied;
}

TEST_F(Tui, ClickedEntryIsWhatCtrlCCopies) {
    submit("echo first-entry");
    ASSERT_TRUE(tui->wait_for("[Command finished]")) << tui->capture();
    submit("echo second-entry");
    // "[Command finished]" is already on the screen from the first command, so it cannot tell when
    // the second is done. The echoed line can be waited for; the rest gets a fixed pause.
    ASSERT_TRUE(tui->wait_for("> echo second-entry")) << tui->capture();
    std::this_thread::sleep_for(500ms);  // the command's output and summary
    const std::string screen = tui->capture();
    // The output row of the first command, not its echoed command line.
    int row = 0;
    // Counts rows until one has the text without "> echo". If "> echo first-entry" is on row 5 and
    // its output on row 6, the loop passes 5 and stops with row at 6.
    for (size_t at = 0; at < screen.size(); ++row) {
        size_t end = screen.find('\n', at);
        std::string line = screen.substr(at, end - at);
        if (line.find("first-entry") != std::string::npos &&
            line.find("> echo") == std::string::npos)
            break;
        at = end == std::string::npos ? screen.size() : end + 1;
    }
    tui->click(2, row);
    tui->send_keys({"C-c"});
    std::optional<std::string> copied;
    for (int i = 0; i < 30 && !copied; ++i) {
        std::this_thread::sleep_for(100ms);
        copied = tui->newest_buffer();
    }
    ASSERT_TRUE(copied) << screen;
    // The copy begins with the output, not the command line. What follows the first line is left
    // open, except that nothing of the other entry may be in it.
    EXPECT_TRUE(copied->starts_with("first-entry\n")) << *copied;
    EXPECT_EQ(copied->find("second-entry"), std::string::npos) << *copied;
}

TEST_F(Tui, ACodeBlockIsCopiedAloneByClickAndCtrlCOrByItsMark) {
    const std::string source =
        "# the five largest directories under /var\n"
        "du -sh /var/* 2>/dev/null | sort -rh | head -5";
    submit("where did the disk go");
    ASSERT_TRUE(tui->wait_for("answers are scripted")) << tui->capture();
    std::this_thread::sleep_for(500ms);  // the end of the answer's stream
    const auto code = tui->find("du -sh /var/*");
    ASSERT_TRUE(code) << tui->capture();
    // find() gives column and row; four columns further on is still inside the code's text.
    tui->click(code->first + 4, code->second);
    tui->send_keys({"C-c"});
    EXPECT_EQ(buffer_once_it_is(source), source) << "no fence, language, colours or padding";

    // The whole answer again, then the mark alone takes the block back.
    const auto intro = tui->find("Here is what the stand-in");
    ASSERT_TRUE(intro);
    // Copying the whole answer also replaces the code block in the paste buffer. Otherwise the
    // copy made above would satisfy the last check even if the mark did nothing.
    tui->click(intro->first, intro->second);
    tui->send_keys({"C-c"});
    std::optional<std::string> whole;
    // The newest buffer is still the code block at first, so the loop waits for the answer's
    // heading and not for just any content.
    for (int i = 0; i < 30 && !(whole && whole->starts_with("## Answer")); ++i) {
        std::this_thread::sleep_for(100ms);
        whole = tui->newest_buffer();
    }
    ASSERT_TRUE(whole && whole->starts_with("## Answer: where did the disk go")) << *whole;
    const auto language = tui->find(" bash ");
    ASSERT_TRUE(language) << tui->capture();
    const auto mark = tui->find("copy");
    // "copy" could stand elsewhere on the screen; only the one in the row of the language label is
    // the block's mark.
    ASSERT_TRUE(mark && mark->second == language->second) << tui->capture();
    tui->click(mark->first + 1, mark->second);
    EXPECT_EQ(buffer_once_it_is(source), source) << "one click, no ctrl+c";
}

}  // namespace
}  // namespace tavik::testing
