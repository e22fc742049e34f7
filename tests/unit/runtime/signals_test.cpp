// The crash path of the signal module in a real process: a forked copy of
// this test holds a pseudo-terminal as its standard input, changes it as a
// full-screen interface would, starts a command and crashes.

#include "runtime/signals.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "loop_fixture.hpp"
#include "runtime/process.hpp"
#include "runtime/process_groups.hpp"

namespace tavik::runtime {
namespace {

// In the forked copy: never returns.
[[noreturn]] void hold_the_terminal_start_a_command_and_crash(int terminal, int report) {
    if (::dup2(terminal, STDIN_FILENO) == -1 || ::dup2(terminal, STDOUT_FILENO) == -1)
        ::_exit(2);
    asio::io_context io;
    Signals signals(io.get_executor());
    const auto hold = signals.hold_terminal();
    termios raw{};
    ::tcgetattr(STDIN_FILENO, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    auto command = ChildProcess::start_shell(io.get_executor(), "exec sleep 4242.5");
    const int group = command.pid();
    if (::write(report, &group, sizeof group) != static_cast<ssize_t>(sizeof group))
        ::_exit(3);
    ::raise(SIGSEGV);
    ::_exit(4);  // not reached: the crash ends the process
}

class SignalsTest : public LoopTest {};

TEST_F(SignalsTest, ACrashRestoresTheTerminalAndKillsTheCommands) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);

    const pid_t crashing = ::fork();
    ASSERT_GE(crashing, 0);
    if (crashing == 0) {
        ::close(report[0]);
        hold_the_terminal_start_a_command_and_crash(slave, report[1]);
    }
    ::close(report[1]);
    int group = -1;
    EXPECT_EQ(::read(report[0], &group, sizeof group), static_cast<ssize_t>(sizeof group));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(crashing, &status, 0), crashing);

    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    ASSERT_GT(group, 0);
    EXPECT_TRUE(testing::wait_for_process_group_exit(group, 2s));
    std::string written(256, '\0');
    const ssize_t got = ::read(master, written.data(), written.size());
    written.resize(got > 0 ? size_t(got) : 0);
    EXPECT_NE(written.find("\x1b[?1049l"), std::string::npos) << "back to the main screen";
    ::close(master);
    ::close(slave);
}

// More groups than one chunk of the registry holds: every one is swept.
TEST_F(SignalsTest, SweepsEveryGroupHoweverMany) {
    std::vector<ChildProcess> commands;
    for (int i = 0; i < 70; ++i)
        commands.push_back(ChildProcess::start_shell(ex(), "exec sleep 4243." + std::to_string(i)));
    auto& groups = ProcessGroups::of(ex());
    EXPECT_EQ(groups.live_count(), 70u);
    EXPECT_EQ(run(groups.terminate_all(1s)), 70u);
    EXPECT_TRUE(testing::wait_for_no_process_with("sleep 4243.", 2s));
    EXPECT_EQ(groups.live_count(), 0u);
}

}  // namespace
}  // namespace tavik::runtime
