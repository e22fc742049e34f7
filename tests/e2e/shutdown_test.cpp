// Every way out of the assistant, and commands that try to outlive it or to
// reach its terminal, seen from outside as a user would: the real binary in
// a tmux pane, real child processes looked up in /proc.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "support/support.hpp"
#include "support/tmux.hpp"
#include "unit/standin/standin_process.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Shutdown : public ::testing::Test {
  protected:
    void SetUp() override {
        standin.start();
        write_openai_config(home.path(), standin.base_url + "/v1");
        open_assistant({TAVIK_BINARY});
    }

    void open_assistant(const std::vector<std::string>& command) {
        tui.reset();
        ASSERT_TRUE(assistant_gone(5s)) << "the one opened before has ended";
        auto options = TmuxSession::program_pane(home.path());
        options.term = "xterm";
        // In the sanitizer build a fault while shutting down would end the
        // program too; its report lands beside the home and fails the test.
        options.env["ASAN_OPTIONS"] = "log_path=" + (home / "sanitizer").string();
        options.env["UBSAN_OPTIONS"] = "log_path=" + (home / "sanitizer").string();
        tui = std::make_unique<TmuxSession>(command, options);
        ASSERT_TRUE(tui->wait_for("Enter command or question...")) << tui->capture();
        ASSERT_EQ(assistants().size(), 1u);
    }

    void TearDown() override {
        tui.reset();
        EXPECT_TRUE(assistant_gone(5s));
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(home.path(), ec)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with("sanitizer")) << read_text(entry.path());
        }
    }

    void submit(std::string_view line) {
        tui->type(line);
        tui->send_keys({"Enter"});
    }

    // The assistant of this test (its home makes it ours; a shell that
    // starts it is not it).
    std::vector<int> assistants() {
        std::vector<int> mine;
        for (int pid : live_processes_with(TAVIK_BINARY)) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != TAVIK_BINARY)
                continue;
            std::string environment = read_text("/proc/" + std::to_string(pid) + "/environ");
            if (environment.find("HOME=" + home.path().string() + '\0') != std::string::npos)
                mine.push_back(pid);
        }
        return mine;
    }

    bool assistant_gone(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!assistants().empty()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Every log line the assistant wrote.
    std::string log_text() { return tavik::testing::log_text_of(home.path()); }

    // Runs `line` in the assistant and waits until `marker` runs.
    void start_command(std::string_view line, std::string_view marker) {
        submit(line);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (live_processes_with(marker).empty()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << tui->capture();
            std::this_thread::sleep_for(20ms);
        }
    }

    // Commands of this test process, told apart from those of tests running
    // beside it by their numbers.
    static std::string sleeper(int which) {
        return "sleep " + std::to_string(1000 + ::getpid()) + "." + std::to_string(which);
    }

    TempDir home;
    standin::StandinProcess standin;
    std::unique_ptr<TmuxSession> tui;
};

struct WayOut {
    const char* name;
    std::function<void(TmuxSession&, int pid)> take;
    const char* logged;
};

class EveryWayOut : public Shutdown, public ::testing::WithParamInterface<WayOut> {};

// A command running in the background of the shell line, and one in front:
// neither may survive the assistant, whichever way it ends.
TEST_P(EveryWayOut, EndsPromptlyAndTakesTheCommandsWithIt) {
    const WayOut& way = GetParam();
    start_command(sleeper(1) + " & " + sleeper(2), sleeper(2));
    ASSERT_FALSE(live_processes_with(sleeper(1)).empty());
    const int pid = assistants().front();
    way.take(*tui, pid);
    EXPECT_TRUE(assistant_gone(5s)) << tui->capture();
    EXPECT_TRUE(wait_for_no_process_with(sleeper(1), 3s));
    EXPECT_TRUE(wait_for_no_process_with(sleeper(2), 3s));
    EXPECT_NE(log_text().find(way.logged), std::string::npos) << log_text();
    EXPECT_NE(log_text().find("LLM 客户端已安全关闭"), std::string::npos) << log_text();
}

INSTANTIATE_TEST_SUITE_P(
    Shutdown, EveryWayOut,
    ::testing::Values(
        WayOut{"sigterm", [](TmuxSession&, int pid) { ::kill(pid, SIGTERM); }, "收到信号 SIGTERM"},
        WayOut{"sighup", [](TmuxSession&, int pid) { ::kill(pid, SIGHUP); }, "收到信号 SIGHUP"},
        WayOut{"sigint", [](TmuxSession&, int pid) { ::kill(pid, SIGINT); }, "收到信号 SIGINT"},
        // The terminal itself goes away, as when an SSH session drops.
        WayOut{"pane_killed", [](TmuxSession& tui, int) { tui.tmux({"kill-pane"}); },
               "收到信号 SIGHUP"},
        WayOut{"quit_dialog",
               [](TmuxSession& tui, int) {
                   tui.send_keys({"C-q"});
                   ASSERT_TRUE(tui.wait_for("Quit Tavik Assistant?")) << tui.capture();
                   tui.send_keys({"Right", "Enter"});
               },
               "程序退出 (用户退出)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Started with SIGHUP ignored (as nohup does), the assistant still ends
// when its terminal goes away, instead of spinning on a dead terminal.
TEST_F(Shutdown, AVanishedTerminalEndsItEvenWithHangupsIgnored) {
    open_assistant({"/bin/sh", "-c", std::string("trap '' HUP; exec ") + TAVIK_BINARY});
    start_command(sleeper(6), sleeper(6));
    tui->tmux({"kill-pane"});
    EXPECT_TRUE(assistant_gone(5s));
    EXPECT_TRUE(wait_for_no_process_with(sleeper(6), 3s));
}

TEST_F(Shutdown, QuittingWhileAnAnswerStreamsEndsAtOnce) {
    submit("slow answer please");
    ASSERT_TRUE(tui->wait_for("> slow answer please")) << tui->capture();
    std::this_thread::sleep_for(700ms);  // a few pieces in, many to come
    tui->send_keys({"C-q"});
    ASSERT_TRUE(tui->wait_for("Quit Tavik Assistant?")) << tui->capture();
    tui->send_keys({"Right", "Enter"});
    EXPECT_TRUE(assistant_gone(3s)) << tui->capture();
    EXPECT_NE(log_text().find("程序退出 (用户退出)"), std::string::npos);
}

// The shell has exited, so the command is done, although a child it left in
// the background still holds its output open; ctrl+c cancels what runs in
// front, together with its whole group.
TEST_F(Shutdown, BackgroundChildrenNeitherHoldTheInterfaceNorSurviveCtrlC) {
    submit(sleeper(3) + " & echo started");
    ASSERT_TRUE(tui->wait_for("[Command finished] Exit code: 0", 3s)) << tui->capture();
    EXPECT_FALSE(live_processes_with(sleeper(3)).empty()) << "it runs on in the background";

    start_command("sh -c '" + sleeper(4) + " & " + sleeper(5) + "'", sleeper(5));
    tui->send_keys({"C-c"});
    ASSERT_TRUE(tui->wait_for("[Cancelled]")) << tui->capture();
    EXPECT_TRUE(wait_for_no_process_with(sleeper(4), 3s));
    EXPECT_TRUE(wait_for_no_process_with(sleeper(5), 3s));
}

// A command has no controlling terminal: it can neither write past the
// output filter (here: the window title) nor stop on reading the terminal.
TEST_F(Shutdown, CommandsCannotReachTheTerminal) {
    auto title = [&] {
        auto result = tui->tmux({"display-message", "-p", "#{pane_title}"});
        return result.out;
    };
    const std::string before = title();
    submit("sh -c 'printf \"\\033]2;HIJACKED\\007\" >/dev/tty'");
    ASSERT_TRUE(tui->wait_for("[Command failed]", 3s)) << tui->capture();
    EXPECT_EQ(title(), before);

    submit("cat /dev/tty");
    EXPECT_TRUE(tui->wait_for("[Command failed] Exit code: 1", 3s)) << tui->capture();
}

// Nothing the assistant holds open (its log, its sockets, its loop) is
// inherited: a command sees its three standard descriptors and the one ls
// opens to list them.
TEST_F(Shutdown, CommandsInheritNoDescriptors) {
    submit("ls -l /proc/self/fd/");
    ASSERT_TRUE(tui->wait_for("[Command finished] Exit code: 0", 3s)) << tui->capture();
    const std::string screen = tui->capture();
    EXPECT_NE(screen.find(" 3 -> /proc/"), std::string::npos) << screen;
    for (const char* leaked : {" 4 -> ", "socket:", ".log", "anon_inode"})
        EXPECT_EQ(screen.find(leaked), std::string::npos) << leaked << "\n" << screen;
}

}  // namespace
}  // namespace tavik::testing
