#include "runtime/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "loop_fixture.hpp"
#include "runtime/stream.hpp"
#include "runtime/task_set.hpp"
#include "sys/utf8.hpp"

namespace tavik::runtime {
namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

class ProcessTest : public LoopTest {
  protected:
    struct Run {
        Lines lines;
        int status = 0;
        std::string err;
        bool err_truncated = false;
    };

    // Runs a shell line to its end through stream_output.
    Run run_shell(const std::string& line) {
        return run([&]() -> asio::awaitable<Run> {
            Run result;
            auto process = ChildProcess::start_shell(ex(), line);
            result.status =
                co_await stream_output(process, [&](std::string l) -> asio::awaitable<void> {
                    result.lines.push_back(std::move(l));
                    co_return;
                });
            result.err = process.stderr_text();
            result.err_truncated = process.stderr_truncated();
            co_return result;
        }());
    }

    CaptureResult capture(std::vector<std::string> argv, Clock::duration timeout) {
        return run(run_capture(std::move(argv), timeout));
    }
};

TEST_F(ProcessTest, StreamsStdoutAsTextLines) {
    auto result = run_shell(R"(printf 'a\nb\r\nc\rd\n\377x\n'; printf 'no newline')");
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(result.lines, (Lines{"a\n", "b\n", "c\n", "d\n", fffd + "x\n", "no newline"}));
    EXPECT_EQ(result.status, 0);
}

TEST_F(ProcessTest, BinaryOutputArrivesAsValidText) {
    auto result = run_shell("head -c 300000 /dev/urandom");
    std::size_t total = 0;
    for (const auto& line : result.lines) {
        EXPECT_FALSE(sys::find_invalid_utf8(line));
        total += line.size();
    }
    EXPECT_GT(total, 0u);
    EXPECT_EQ(result.status, 0);
}

TEST_F(ProcessTest, OneMegabyteLineComesIn64KiBPieces) {
    auto result = run_shell("head -c 1000000 /dev/zero | tr '\\0' x; echo; echo next");
    ASSERT_EQ(result.lines.size(), 17u);
    std::size_t total = 0;
    for (std::size_t i = 0; i + 1 < result.lines.size(); ++i) {
        EXPECT_LE(result.lines[i].size(), 64u * 1024 + 1);
        total += result.lines[i].size();
    }
    EXPECT_EQ(total, 1'000'001u);
    EXPECT_EQ(result.lines.back(), "next\n");
}

TEST_F(ProcessTest, LotsOfStderrDoesNotStallStdout) {
    // 5 MB on stderr before the first line on stdout: a runner that read
    // stderr only after stdout would deadlock here.
    auto result = run_shell("head -c 5000000 /dev/zero | tr '\\0' e >&2; echo done; exit 3");
    EXPECT_EQ(result.lines, Lines{"done\n"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err.size(), STDERR_LIMIT);
    EXPECT_TRUE(result.err_truncated);
}

TEST_F(ProcessTest, ExitStatusIsCodeOrMinusSignal) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"exit 0", 0}, {"exit 1", 1}, {"kill -KILL $$", -SIGKILL}, {"kill -TERM $$", -SIGTERM}};
    for (const auto& [line, status] : cases) {
        EXPECT_EQ(run_shell(line).status, status) << line;
    }
}

TEST_F(ProcessTest, ChildSeesOurDirectoryEnvironmentAndNoStdin) {
    testing::ScopedEnv env("TAVIK_PROCESS_TEST", "from parent");
    auto result = run_shell("pwd; echo \"$TAVIK_PROCESS_TEST\"; readlink /proc/self/fd/0; cat");
    EXPECT_EQ(result.lines, (Lines{std::filesystem::current_path().string() + "\n", "from parent\n",
                                   "/dev/null\n"}));
}

TEST_F(ProcessTest, ArgumentsAreNotInterpretedByAShell) {
    auto result = capture({"printf", "%s|", "a b", "$HOME", ";true"}, 10s);
    EXPECT_EQ(result.out, "a b|$HOME|;true|");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.timed_out);
}

TEST_F(ProcessTest, RunCaptureCollectsBothStreams) {
    auto result = capture({"/bin/sh", "-c", "echo out; echo err >&2; exit 4"}, 10s);
    EXPECT_EQ(result.out, "out\n");
    EXPECT_EQ(result.err, "err\n");
    EXPECT_EQ(result.status, 4);
}

TEST_F(ProcessTest, RunCaptureTerminatesAfterTimeout) {
    auto started = Clock::now();
    auto result = capture({"sleep", "100"}, 100ms);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.status, -SIGTERM);
    EXPECT_LT(Clock::now() - started, 3s);
}

TEST_F(ProcessTest, StartFailuresAreReportedAsSuch) {
    testing::TempDir dir;
    testing::write_text(dir / "not-executable", "#!/bin/sh\n");
    using Argv = std::vector<std::string>;
    const std::vector<Argv> cases = {
        Argv{"tavik-no-such-program"},
        Argv{"/nonexistent/program"},
        Argv{(dir / "not-executable").string()},
        Argv{dir.path().string()},
        Argv{},
    };
    for (const auto& argv : cases) {
        EXPECT_THROW(ChildProcess::start(ex(), argv), ProcessStartError)
            << (argv.empty() ? "(empty)" : argv.front());
    }
    // A failed exec leaves no zombie behind, and the loop stays usable.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(run_shell("echo ok").lines, Lines{"ok\n"});
}

TEST_F(ProcessTest, CancellingTheReaderKillsTheWholePipeline) {
    // The shape the command processor has: a task consumes a stream whose
    // producer runs the command; cancelling the task must end the command.
    int pgid = -1;
    std::optional<TaskOutcome> outcome;
    TaskSet tasks(ex(), [&](const TaskOutcome& o) { outcome = o; });
    auto produce = [&](StreamWriter<std::string>& writer) -> asio::awaitable<void> {
        auto process = ChildProcess::start_shell(ex(), "echo started; sleep 100 | cat");
        pgid = process.pid();
        co_await stream_output(process, [&](std::string line) -> asio::awaitable<void> {
            co_await writer.write(std::move(line));
        });
    };
    auto consume = [&]() -> asio::awaitable<void> {
        auto lines = Stream<std::string>::start(ex(), produce);
        while (co_await lines.next()) {
        }
    };
    tasks.spawn("command", consume());
    run(sleep_for(200ms));
    ASSERT_GT(pgid, 0);
    ASSERT_TRUE(testing::process_group_has_live_member(pgid));
    auto cancelled_at = Clock::now();
    tasks.cancel_all();
    run(tasks.wait_all());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, TaskOutcome::Kind::cancelled);
    EXPECT_TRUE(testing::wait_for_process_group_exit(pgid, 1s));
    EXPECT_LT(Clock::now() - cancelled_at, 1s);
}

TEST_F(ProcessTest, ChildIgnoringSigtermIsKilledAfterTheTimeout) {
    run([&]() -> asio::awaitable<void> {
        // The trap is inherited by sleep: nothing in the group obeys SIGTERM.
        auto process = ChildProcess::start_shell(
            ex(), "trap '' TERM; echo ready; while :; do sleep 0.05; done");
        EXPECT_EQ(co_await process.next_line(), std::optional<std::string>("ready\n"));
        auto started = Clock::now();
        EXPECT_EQ(co_await process.terminate(300ms, 2s), Termination::killed);
        EXPECT_GE(Clock::now() - started, 300ms);
        EXPECT_EQ(process.exit_status(), -SIGKILL);
        EXPECT_EQ(co_await process.terminate(), Termination::already_exited);
    }());
}

TEST_F(ProcessTest, TerminateEndsAnObedientChildWithSigterm) {
    run([&]() -> asio::awaitable<void> {
        auto process = ChildProcess::start(ex(), {"sleep", "100"});
        EXPECT_EQ(co_await process.terminate(), Termination::terminated);
        EXPECT_EQ(process.exit_status(), -SIGTERM);
    }());
}

TEST_F(ProcessTest, DroppingARunningChildKillsItsGroup) {
    int pgid = -1;
    {
        auto process = ChildProcess::start_shell(ex(), "sleep 100 | cat");
        pgid = process.pid();
        run(sleep_for(100ms));
        ASSERT_TRUE(testing::process_group_has_live_member(pgid));
    }
    EXPECT_TRUE(testing::wait_for_process_group_exit(pgid, 1s));
}

}  // namespace
}  // namespace tavik::runtime
