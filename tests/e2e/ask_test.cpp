// `tavik-assistant ask`, the real binary against the real stand-in: its
// standard streams as pipes, a terminal as a tmux pane.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "support/tmux.hpp"
#include "unit/standin/standin_process.hpp"

extern char** environ;

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

// A scenario that answers with a fixed text holding what a model may send:
// tabs, wide characters, a run of blanks, a line without its end.
constexpr const char* SCENARIOS = R"([
  {"name": "verbatim", "keywords": ["verbatim"],
   "events": [{"event": "text.add", "content": {"text": "# Title\n\n\tcode\twith tabs\n"}},
              {"event": "text.add", "content": {"text": "- 列表  item\n\nlast line"}},
              {"raw": "[DONE]"}]},
  {"name": "escape", "keywords": ["escape"],
   "events": [{"event": "text.add", "content": {"text": "red \u001b[31mtext\u001b]0;title\u0007 end\n"}},
              {"raw": "[DONE]"}]}
])";

// A death by signal is kept negative so that it can't pass for an exit code: a program that
// catches SIGINT and exits with 130 gives 130, one killed by it gives -2.
struct Outcome {
    int status = -1;  // exit status, or -signal
    std::string out;
    std::string err;
    // Runs from just after the spawn until the child is reaped and the writer thread has ended.
    double seconds = 0;
};

class AskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        write_text(home / "scenarios.json", SCENARIOS);
        standin.start({"--token", standin::ADMIN_TOKEN, "--scenario-file",
                       (home / "scenarios.json").string(), "--log",
                       (home / "requests.log").string()});
        use_backend("corvel");
    }

    // The Corvel client answers a tool step with its values only for an
    // agent, so the steps' tests choose one as the default.
    void use_backend(const std::string& backend, const std::string& default_agent = "") {
        // There is one configuration file, so the last call wins; call this before the run that
        // should use it.
        write_private_text(home / ".config/tavik-assistant/config.json",
                           standin.client_config(backend, default_agent, "DEBUG", "en_US").dump(4));
    }

    // The child gets these variables and nothing from the test's own environment. HOME leads the
    // configuration and the audit log into the temporary directory.
    std::map<std::string, std::string> environment() const {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()}, {"LANG", "C.UTF-8"}};
    }

    // Runs `ask ARGS` with `input` on a pipe (nothing: /dev/null) and both
    // outputs on pipes, without a controlling terminal; `signal` is sent
    // after `signal_after`.
    Outcome ask(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                int signal = 0, std::chrono::milliseconds signal_after = 0ms) {
        // The first argument is also the path given to posix_spawn, which does not search PATH.
        args.insert(args.begin(), {TAVIK_BINARY, "ask"});
        int in[2], out[2], err[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. With an inherited write end
        // of its own standard input, the child would never see the end of it. The copies made by
        // dup2 below lose the flag and so survive the exec.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input)
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A session of its own: no controlling terminal, so no /dev/tty.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::vector<std::string> env_strings;
        for (const auto& [name, value] : environment())
            env_strings.push_back(name + "=" + value);
        // These arrays only point into args and env_strings, so both must be complete first: a
        // vector that grows moves its strings and would leave the pointers dangling.
        std::vector<char*> argv, envp;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (auto& entry : env_strings)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // Writing gets its own thread because a large input fills the pipe and blocks. If the
        // child were blocked on a full output pipe at that moment, a single thread would wait
        // forever. The thread owns this pipe end, and closing it is what ends the child's input.
        std::thread writer([fd = in[1], text = input.value_or("")] {
            ::signal(SIGPIPE, SIG_IGN);
            for (std::size_t at = 0; at < text.size();) {
                ssize_t n = ::write(fd, text.data() + at, text.size() - at);
                // When the child stops reading early, write returns -1, as SIGPIPE is ignored, and
                // the rest of the input is dropped. A short write goes on from where it stopped.
                if (n <= 0)
                    break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        Outcome outcome;
        // Signal 0 stands for none, so it counts as already sent.
        bool signalled = signal == 0;
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        const auto started = std::chrono::steady_clock::now();
        const auto deadline = started + 20s;
        int open = 2;
        // Ends when both pipes report their end, which they can do only because the parent closed
        // its own write ends above. The 100 ms poll timeout lets the signal time and the deadline
        // be checked while the child is silent.
        while (open > 0 && std::chrono::steady_clock::now() < deadline) {
            ::poll(fds, 2, 100);
            for (int i = 0; i < 2; ++i) {
                // A closed pipe with nothing left in it may report POLLHUP without POLLIN; it
                // still has to be read to notice the end.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[65536];
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    // poll skips negative descriptors, so the finished pipe no longer wakes the
                    // loop.
                    fds[i].fd = -1;
                    --open;
                    continue;
                }
                (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
            }
            if (!signalled && std::chrono::steady_clock::now() - started >= signal_after) {
                ::kill(pid, signal);
                signalled = true;
            }
        }
        for (auto& fd : fds) {
            if (fd.fd >= 0)
                ::close(fd.fd);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        writer.join();
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return outcome;
    }

    // The question the stand-in received last.
    std::string last_question() {
        // Takes the last record of the last conversation, so it relies on the service listing both
        // oldest first.
        auto conversations = standin.result(standin::Request::get("/api/conversation"));
        EXPECT_FALSE(conversations["conversations"].empty());
        // EXPECT_FALSE records the failure but goes on, and back() needs at least one element.
        if (conversations["conversations"].empty())
            return {};
        const std::string id = conversations["conversations"].back()["conversationId"];
        auto records = standin.result(standin::Request::get("/api/record/" + id));
        return records["records"].back()["question"];
    }

    std::string requests() const { return read_text(home / "requests.log"); }
    // The client closes with a stop request at the end of every run; an
    // interruption sends one of its own before.
    std::size_t stop_requests() const {
        const std::string log = requests();
        std::size_t count = 0;
        for (auto at = log.find("POST /api/stop"); at != std::string::npos;
             at = log.find("POST /api/stop", at + 1))
            ++count;
        return count;
    }

    TempDir home;
    standin::StandinProcess standin;
};

TEST_F(AskTest, ArgumentsAndInputGiveTheExitStatus) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> input;
        int status;
        std::string err;  // a part of standard error
    };
    // Blank words and blank input together still count as no question and give 2. After `--`, `-v`
    // is part of the question instead of an option. The confirmation has no terminal to be asked
    // on, since ask() starts a session of its own, so it is cancelled and gives 1.
    const std::vector<Case> cases = {
        {{}, std::nullopt, 2, "Nothing to ask"},
        {{}, "", 2, "Nothing to ask"},
        {{"  "}, " \n", 2, "Nothing to ask"},
        {{"hello"}, std::nullopt, 0, ""},
        {{}, "hello from a pipe\n", 0, ""},
        {{"--", "-v", "means?"}, std::nullopt, 0, ""},
        {{"confirm", "it"}, std::nullopt, 1, "🚫 MCP response cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " input " +
                     ::testing::PrintToString(c.input));
        Outcome outcome = ask(c.args, c.input);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        if (c.status != 0)
            continue;
        EXPECT_NE(outcome.out.find("## Answer:"), std::string::npos) << outcome.out;
    }
}

TEST_F(AskTest, AQuestionIsNeverRunAsACommand) {
    const auto marker = home / "ran";
    Outcome outcome = ask({"touch", marker.string()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The words arrive joined by one blank, as text.
    EXPECT_EQ(last_question(), "touch " + marker.string());
}

TEST_F(AskTest, PipedInputFollowsTheQuestionInAFence) {
    const std::string input = "Jan 03 nginx[1]: bind() failed\n```\nfenced in the log\n```\n";
    Outcome outcome = ask({"why", "does", "nginx", "fail?"}, input);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The input holds a fence of three backticks, so the one around it needs four; otherwise the
    // log's own fence would close it early.
    EXPECT_EQ(last_question(), "why does nginx fail?\n\n````\n" + input + "````");
}

TEST_F(AskTest, PipedInputIsCutAtTheLimit) {
    // Past the limit by more than a pipe holds: the reader must stop.
    std::string input;
    while (input.size() < 300 * 1024)
        input += "log line " + std::to_string(input.size()) + " ünïcode\n";
    Outcome outcome = ask({}, input);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::string question = last_question();
    const std::string note = "[input truncated after 256 KiB]";
    ASSERT_GT(question.size(), note.size());
    EXPECT_EQ(question.substr(question.size() - note.size()), note);
    // The extra 1 is the separator between the kept input and the note.
    const std::string kept = question.substr(0, question.size() - note.size() - 1);
    EXPECT_LE(kept.size(), 256u * 1024);
    // The limit may fall inside a multi-byte character, which is then dropped whole. UTF-8
    // characters have at most four bytes, so at most three are lost: 262144 - 3 = 262141 is the
    // smallest size that passes.
    EXPECT_GT(kept.size(), 256u * 1024 - 4);
    EXPECT_EQ(kept, input.substr(0, kept.size()));
}

TEST_F(AskTest, APipeGetsTheModelsTextUnchanged) {
    Outcome outcome = ask({"verbatim"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // Both text events joined as they came: tabs and the double blank stay, and no newline is
    // added after the last line.
    EXPECT_EQ(outcome.out, "# Title\n\n\tcode\twith tabs\n- 列表  item\n\nlast line");
}

TEST_F(AskTest, ControlSequencesNeverReachTheReader) {
    Outcome outcome = ask({"escape"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The scenario sends a colour sequence and a window title ended by BEL. Neither control byte
    // may come through, while the text before and after them must.
    EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find('\a'), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("red "), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find(" end\n"), std::string::npos) << outcome.out;
}

TEST_F(AskTest, TheOpenAIBackendAnswersWithAFreshHistory) {
    use_backend("openai");
    Outcome outcome = ask({"hello"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The reply counts the messages in the request: just the new question.
    EXPECT_NE(outcome.out.find("I received 1 messages"), std::string::npos) << outcome.out;
}

TEST_F(AskTest, AClosedOutputEndsQuietlyWithZero) {
    // head exits after one line and closes the pipe while the slow answer is still coming.
    // PIPESTATUS, which needs bash, gives the program's status instead of head's, and it goes to
    // standard error to stay out of the captured answer.
    auto result = run_process(
        {"/bin/bash", "-c",
         "\"$0\" ask slow answer | head -1; echo \"status ${PIPESTATUS[0]}\" >&2", TAVIK_BINARY},
        environment());
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
    EXPECT_EQ(result.err, "status 0\n");
    // One stop for the interruption and one for the close at the end.
    EXPECT_GE(stop_requests(), 2u) << requests();
}

TEST_F(AskTest, SignalsStopTheRequestAtTheService) {
    // The statuses are 128 plus the signal number, such as 128 + 15 = 143 for SIGTERM. Being
    // positive, they show that the program caught the signal and exited by itself.
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
        SCOPED_TRACE(signal);
        // The log grows over all three runs, so only the difference belongs to this one.
        const std::size_t stops_before = stop_requests();
        // The slow answer takes ten seconds; the signal comes after one.
        Outcome outcome = ask({"slow"}, std::nullopt, signal, 1000ms);
        EXPECT_EQ(outcome.status, status) << outcome.err;
        EXPECT_LT(outcome.seconds, 6) << outcome.err;
        EXPECT_GE(stop_requests() - stops_before, 2u) << requests();
    }
}

TEST_F(AskTest, ARequestThatCannotBeMadeIsAnErrorWithAHint) {
    auto config = standin.client_config("openai", "", "DEBUG", "en_US");
    // Port 1 on the local machine, where nothing is expected to listen, makes the connection fail.
    config["openai"]["base_url"] = "http://127.0.0.1:1/v1";
    write_private_text(home / ".config/tavik-assistant/config.json", config.dump(4));
    Outcome outcome = ask({"hello"});
    EXPECT_EQ(outcome.status, 1);
    // The error goes to standard error alone, so a program reading the pipe doesn't take it for an
    // answer.
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("❌ "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("run tavik-assistant to check the settings"), std::string::npos)
        << outcome.err;
}

TEST_F(AskTest, TheAuditTrailRecordsTheQuestionsFirstLine) {
    ask({"hello"}, "piped secret text\n");
    const std::string trail = read_text(home / ".local/state/tavik-assistant/audit.log");
    EXPECT_NE(trail.find("\"asked\""), std::string::npos) << trail;
    // With its quotes the search matches a whole string, so nothing from the pipe may be joined to
    // the question there.
    EXPECT_NE(trail.find("\"hello\""), std::string::npos) << trail;
    EXPECT_EQ(trail.find("piped secret"), std::string::npos) << trail;
}

// In a terminal: the laid-out answer, and a tool step asked on /dev/tty.
class AskTerminalTest : public AskTest {
  protected:
    void start(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
        auto pane = TmuxSession::program_pane(home.path());
        // insert keeps entries that are already there: env can add variables but not replace the
        // pane's own.
        pane.env.insert(env.begin(), env.end());
        // The shell receives the binary as $0 and the words as "$@", so they need no quoting. The
        // printed status gives tests something to wait for, and the sleep keeps the pane open so
        // that its screen can still be captured.
        std::vector<std::string> command{
            "/bin/sh", "-c", "\"$0\" ask \"$@\"; echo \"[exit $?]\"; exec sleep 600", TAVIK_BINARY};
        command.insert(command.end(), args.begin(), args.end());
        tui = std::make_unique<TmuxSession>(command, pane);
    }
    std::unique_ptr<TmuxSession> tui;
};

TEST_F(AskTerminalTest, AConfirmationIsAnsweredOnTheTerminal) {
    use_backend("corvel", "risky-ops");
    start({"confirm", "the", "restart"});
    // The answer is typed only once the prompt is on the screen.
    ASSERT_TRUE(tui->wait_for("(y) /", 10s)) << tui->capture();
    EXPECT_TRUE(tui->wait_for("🔴")) << tui->capture();
    tui->type("y");
    tui->send_keys({"Enter"});
    ASSERT_TRUE(tui->wait_for("[exit 0]", 10s)) << tui->capture();
    EXPECT_NE(tui->capture().find("The web server was restarted"), std::string::npos)
        << tui->capture();
}

TEST_F(AskTerminalTest, AParameterIsTypedOnTheTerminal) {
    use_backend("corvel", "param-helper");
    start({"param", "check"});
    ASSERT_TRUE(tui->wait_for("host:", 10s)) << tui->capture();
    tui->type("db.internal");
    tui->send_keys({"Enter"});
    ASSERT_TRUE(tui->wait_for("[exit 0]", 10s)) << tui->capture();
    // Typing leaves only the bare value on the screen; the quoted JSON form shows that it went to
    // the service and came back in the answer.
    EXPECT_NE(tui->capture().find("\"host\":\"db.internal\""), std::string::npos) << tui->capture();
}

TEST_F(AskTerminalTest, ColourUnlessNoColorIsSet) {
    start({"hello"});
    ASSERT_TRUE(tui->wait_for("[exit 0]", 10s)) << tui->capture();
    const std::string coloured = tui->capture(true);
    EXPECT_NE(coloured.find("Answer: hello"), std::string::npos) << coloured;
    // On a terminal the heading is laid out without its Markdown marks, which a pipe still gets.
    EXPECT_EQ(coloured.find("## Answer"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\x1b["), std::string::npos) << coloured;

    // The new session replaces the first one, so the old screen's exit line can't satisfy the wait
    // below.
    start({"hello"}, {{"NO_COLOR", "1"}});
    ASSERT_TRUE(tui->wait_for("[exit 0]", 10s)) << tui->capture();
    const std::string plain = tui->capture(true);
    EXPECT_NE(plain.find("Answer: hello"), std::string::npos) << plain;
    // No escape sequence of any kind may remain, so bold and underline are ruled out along with
    // colour.
    EXPECT_EQ(plain.find("\x1b["), std::string::npos) << plain;
}

}  // namespace
}  // namespace tavik::testing
