#include "runtime/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "loop_fixture.hpp"
#include "runtime/process_groups.hpp"
#include "sys/utf8.hpp"

namespace tavik::runtime {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

class ProcessTest : public LoopTest {
  protected:
    // Holds copies of the results, since the process object is gone when the coroutine returns.
    struct Run {
        Lines lines;
        int status = 0;
        std::string err;
        bool err_truncated = false;
    };

    // Runs a shell line to its end, line by line.
    Run run_shell(const std::string& line) {
        // The coroutine reaches its captures through the lambda object, a temporary that lives
        // until the end of this full statement. That is long enough because run blocks inside it;
        // keeping the task to run it later would leave the captures dangling.
        return run([&]() -> asio::awaitable<Run> {
            Run result;
            auto process = ChildProcess::start_shell(ex(), line);
            // An empty optional marks the end of the output; an empty line still arrives as "\n".
            while (auto next = co_await process.next_line())
                result.lines.push_back(std::move(*next));
            result.status = co_await process.wait();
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
    // The raw string leaves the escapes for the shell's printf. Its \377 is the byte FF, never
    // valid in UTF-8, so it arrives as the replacement character.
    auto result = run_shell(R"(printf 'a\nb\r\nc\rd\n\377x\n'; printf 'no newline')");
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(result.lines, (Lines{"a\n", "b\n", "c\n", "d\n", fffd + "x\n", "no newline"}));
    EXPECT_EQ(result.status, 0);
}

// Output that has been written is handed out while the command goes on:
// a single line, and the end of a burst, before a pause of a second.
TEST_F(ProcessTest, OutputArrivesWhileTheCommandRuns) {
    std::string burst;
    for (int i = 1; i <= 50000; ++i)
        burst += std::to_string(i) + "\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"echo first; sleep 1; echo second", "first\n"},
        {"seq 1 50000; sleep 1; echo second", burst},
    };
    for (const auto& [line, before_pause] : cases) {
        run([&]() -> asio::awaitable<void> {
            auto process = ChildProcess::start_shell(ex(), line);
            std::string text;
            while (text.size() < before_pause.size()) {
                auto piece = co_await process.next_text();
                if (!piece)
                    break;
                text += *piece;
            }
            EXPECT_EQ(text, before_pause) << line;
            EXPECT_FALSE(process.exited()) << line;
            EXPECT_EQ(co_await process.next_text(), std::optional<std::string>("second\n"));
            EXPECT_EQ(co_await process.wait(), 0);
        }());
    }
}

// A burst of output goes into the pipe while nobody reads (the interface
// drawing a frame): the command is not held back by the first 64 KiB.
TEST_F(ProcessTest, ABurstFitsInThePipeWhileNobodyReads) {
    run([&]() -> asio::awaitable<void> {
        auto process = ChildProcess::start_shell(ex(), "head -c 800000 /dev/zero");
        asio::steady_timer limit(ex(), 5s);
        co_await (process.wait() || limit.async_wait(asio::use_awaitable));
        EXPECT_TRUE(process.exited());
        auto out = co_await process.read_all_stdout();
        EXPECT_EQ(out.size(), 800'000u);
    }());
}

TEST_F(ProcessTest, BinaryOutputArrivesAsValidText) {
    auto result = run_shell("head -c 300000 /dev/urandom");
    std::size_t total = 0;
    for (const auto& line : result.lines) {
        EXPECT_FALSE(sys::find_invalid_utf8(line));
        total += line.size();
    }
    // The total cannot be compared with 300000: a replaced byte grows to three, and a CRLF shrinks
    // to one.
    EXPECT_GT(total, 0u);
    EXPECT_EQ(result.status, 0);
}

TEST_F(ProcessTest, OneMegabyteLineComesIn64KiBPieces) {
    auto result = run_shell("head -c 1000000 /dev/zero | tr '\\0' x; echo; echo next");
    // 1,000,000 bytes in pieces of 65,536 make 15 full ones and a rest, so 16, and "next" is the
    // 17th.
    ASSERT_EQ(result.lines.size(), 17u);
    std::size_t total = 0;
    for (std::size_t i = 0; i + 1 < result.lines.size(); ++i) {
        EXPECT_LE(result.lines[i].size(), 64u * 1024 + 1);
        total += result.lines[i].size();
    }
    // The million characters and the newline from the first echo.
    EXPECT_EQ(total, 1'000'001u);
    EXPECT_EQ(result.lines.back(), "next\n");
}

TEST_F(ProcessTest, LotsOfStderrDoesNotStallStdout) {
    // 5 MB on stderr before the first line on stdout: a runner that read
    // stderr only after stdout would deadlock here.
    auto result = run_shell("head -c 5000000 /dev/zero | tr '\\0' e >&2; echo done; exit 3");
    EXPECT_EQ(result.lines, Lines{"done\n"});
    EXPECT_EQ(result.status, 3);
    // Of the 5,000,000 bytes only the first part up to the limit is kept. The rest must still be
    // read, or the child would block on a full pipe and never reach its echo.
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
    // The final cat adds no line: with /dev/null as standard input it ends at once instead of
    // waiting for input.
    EXPECT_EQ(result.lines, (Lines{std::filesystem::current_path().string() + "\n", "from parent\n",
                                   "/dev/null\n"}));
}

// What the host commands ask for reaches the child: a directory, an input
// file, standard error merged into standard output in the order written.
TEST_F(ProcessTest, OptionsShapeTheChildsStart) {
    testing::TempDir dir;
    testing::write_text(dir / "input", "from the file\n");
    ProcessOptions options;
    options.working_directory = dir.path();
    options.stdin_file = dir / "input";
    options.merge_stderr = true;
    auto result =
        run(run_capture({"/bin/sh", "-c", "pwd; cat; echo err >&2; echo out"}, 10s, options));
    EXPECT_EQ(result.out, dir.path().string() + "\nfrom the file\nerr\nout\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    options.stdin_file = dir / "missing";
    EXPECT_THROW(ChildProcess::start(ex(), {"true"}, options), ProcessStartError);
}

// What this program ignores or blocks for itself does not reach a command:
// an ignored SIGPIPE would keep `yes | head -1` running for ever.
TEST_F(ProcessTest, ChildStartsWithDefaultSignalsUnblocked) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    sigset_t blocked;
    sigset_t mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &mask);
    // The standard signals only: the C library's start of a child ignores
    // its own two internal ones, which no program uses.
    auto result = run_shell("grep -E '^Sig(Blk|Ign)' /proc/self/status | cut -c17-; yes | head -1");
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_EQ(result.lines.size(), 3u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(std::stoul(result.lines[i], nullptr, 16) & 0x7fffffffUL, 0u) << result.lines[i];
    EXPECT_EQ(result.lines[2], "y\n");
}

TEST_F(ProcessTest, ArgumentsAreNotInterpretedByAShell) {
    auto result = capture({"printf", "%s|", "a b", "$HOME", ";true"}, 10s);
    // printf repeats its format for each remaining argument. A shell would have expanded $HOME and
    // taken the semicolon as a separator.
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
    // In order: a name not on PATH, a missing path, a file without the execute bit, a directory,
    // and no program at all.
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
    // -1 with ECHILD means there is no child of any kind. A running child would give 0, and a
    // zombie its pid.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(run_shell("echo ok").lines, Lines{"ok\n"});
}

TEST_F(ProcessTest, ChildIgnoringSigtermIsKilledAfterTheTimeout) {
    run([&]() -> asio::awaitable<void> {
        // The trap is inherited by sleep: nothing in the group obeys SIGTERM.
        auto process = ChildProcess::start_shell(
            ex(), "trap '' TERM; echo ready; while :; do sleep 0.05; done");
        // Waiting for this line makes sure that the trap is set; a SIGTERM sent earlier would
        // simply end the shell.
        EXPECT_EQ(co_await process.next_line(), std::optional<std::string>("ready\n"));
        auto started = Clock::now();
        EXPECT_EQ(co_await process.terminate(300ms, 2s), Termination::killed);
        // SIGKILL may come only after the full grace period given as the first argument.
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
    // Declared outside the block because it is needed after the process object is destroyed.
    int pgid = -1;
    {
        auto process = ChildProcess::start_shell(ex(), "sleep 100 | cat");
        // The child leads its own process group, so its pid is also the group id. The pipeline
        // puts more processes into that group, which killing the shell alone would leave running.
        pgid = process.pid();
        run(sleep_for(100ms));
        // Without this check, a pipeline that never started would pass the test below.
        ASSERT_TRUE(testing::process_group_has_live_member(pgid));
    }
    EXPECT_TRUE(testing::wait_for_process_group_exit(pgid, 1s));
}

// The shell has exited; a child it left in the background still holds the
// output open. The command is finished all the same, shortly after, and the
// child is ended with the program.
TEST_F(ProcessTest, OutputEndsSoonAfterTheExitThoughABackgroundChildHoldsIt) {
    auto started = Clock::now();
    auto result = run_shell("sleep 31.25 & echo $!; echo done");
    EXPECT_LT(Clock::now() - started, 2s);
    ASSERT_EQ(result.lines.size(), 2u);
    EXPECT_EQ(result.lines[1], "done\n");
    EXPECT_EQ(result.status, 0);
    const int sleeper = std::stoi(result.lines[0]);
    EXPECT_EQ(::kill(sleeper, 0), 0) << "it runs on in the background";
    auto& groups = ProcessGroups::of(ex());
    EXPECT_EQ(run(groups.terminate_all(1s)), 1u);
    EXPECT_TRUE(testing::wait_for_no_process_with("sleep 31.25", 1s));
    EXPECT_EQ(groups.live_count(), 0u);
}

// A session of its own without a controlling terminal, and nothing of ours
// open but the standard descriptors.
TEST_F(ProcessTest, ChildHasNoTerminalAndOnlyTheStandardDescriptors) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
    ASSERT_GE(leaked, 3);
    // Field 6 of /proc/PID/stat is the session id, printed after the shell's own pid for
    // comparison. Reading /dev/tty comes last so that its failure becomes the exit status.
    auto result = run_shell(
        "echo $$; cut -d' ' -f6 /proc/$$/stat; ls /proc/self/fd | tr '\\n' ' '; echo; "
        "cat /dev/tty");
    ::close(leaked);
    ASSERT_EQ(result.lines.size(), 3u) << result.err;
    EXPECT_EQ(result.lines[0], result.lines[1]) << "the shell leads its own session";
    // A leaked descriptor would add a fourth number after 0, 1 and 2 and push the listing's own
    // one higher.
    EXPECT_EQ(result.lines[2], "0 1 2 3 \n") << "3 is the listing's own";
    EXPECT_NE(result.status, 0) << "no terminal to read";
    EXPECT_NE(result.err.find("/dev/tty"), std::string::npos) << result.err;
}

// On a kernel without pidfd (simulated with seccomp) the start fails after
// the fork; the child must not run on unwatched. Checked in a forked copy of
// this process, so that the filter stays there.
TEST_F(ProcessTest, AStartThatFailsAfterTheForkLeavesNoChild) {
    testing::TempDir dir;
    const auto pid_file = dir / "child.pid";
    const pid_t tester = ::fork();
    ASSERT_NE(tester, -1);
    if (tester == 0) {
        // Loads the system call number and compares it with pidfd_open. On a match the next
        // statement makes the call fail with ENOSYS; otherwise that statement is skipped and the
        // call is allowed.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // An unprivileged process may install a filter only after giving up the right to gain new
        // privileges, so the order matters.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(2);
        // A loop made after the fork, because the fixture's loop shares its descriptors with the
        // parent.
        asio::io_context io;
        try {
            ChildProcess::start_shell(io.get_executor(),
                                      "echo $$ >" + pid_file.string() + "; exec sleep 97.5");
            ::_exit(3);  // the filter did not bite
        } catch (const ProcessStartError&) {
        }
        // Reaped: no child of ours is left, not even a zombie.
        ::_exit(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string child = testing::read_text(pid_file);
    // The file has content only if the shell got as far as writing its pid before it was ended. In
    // that case the sleep it was about to become must be gone as well.
    if (!child.empty()) {
        EXPECT_TRUE(testing::wait_for_no_process_with("sleep 97.5", 2s));
    }
}

}  // namespace
}  // namespace tavik::runtime
