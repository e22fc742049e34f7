// Programs that need the terminal get it: the real assistant in a tmux pane
// lends the terminal to them and takes it back as it was, whatever they
// leave behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "support/support.hpp"
#include "support/tmux.hpp"
#include "unit/standin/standin_process.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class OnTheTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        standin.start();
        write_openai_config(home.path(), standin.base_url + "/v1");
        tui = std::make_unique<TmuxSession>(std::vector<std::string>{TAVIK_BINARY},
                                            TmuxSession::program_pane(home.path(), TESTS_E2E_DIR));
        ASSERT_TRUE(tui->wait_for("Enter command or question...")) << tui->capture();
        submit("echo first-line");
        ASSERT_TRUE(tui->wait_for("[Command finished] Exit code: 0")) << tui->capture();
    }

    void submit(std::string_view line) {
        tui->type(line);
        tui->send_keys({"Enter"});
    }

    // What the terminal is set to: its modes as tmux knows them, and its
    // line settings.
    std::string terminal_state() {
        const auto modes = tui->tmux({"display-message", "-p",
                                      "#{alternate_on} #{cursor_flag} #{mouse_any_flag} "
                                      "#{mouse_sgr_flag} #{keypad_cursor_flag}"});
        const auto tty = tui->tmux({"display-message", "-p", "#{pane_tty}"}).out;
        const auto line =
            run_process({"/bin/stty", "-g", "-F", tty.substr(0, tty.size() - 1)}, {}, home.path());
        return modes.out + line.out;
    }

    // Waits until the interface is back: the line's summary under it.
    void wait_until_back(std::string_view summary) {
        ASSERT_TRUE(tui->wait_for(summary, 5s)) << tui->capture();
        ASSERT_TRUE(tui->wait_for("Enter command or question...")) << tui->capture();
    }

    // Each row that showed something shows it still: the interface drawn
    // as it was, with only new lines in rows that were empty.
    static void expect_redrawn(const std::string& before, const std::string& after) {
        std::istringstream old_rows(before), new_rows(after);
        std::string old_row, new_row;
        int row = 0;
        while (std::getline(old_rows, old_row) && std::getline(new_rows, new_row)) {
            if (old_row.find_first_not_of(' ') != std::string::npos) {
                EXPECT_EQ(new_row, old_row) << "row " << row << "\n" << after;
            }
            ++row;
        }
        EXPECT_EQ(row, 40) << after;
    }

    // The pane's process, or its child when a shell started it.
    int assistant_pid() {
        int pid = std::stoi(tui->tmux({"display-message", "-p", "#{pane_pid}"}).out);
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != TAVIK_BINARY) {
            const auto path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
            pid = std::stoi(read_text(path + "/children"));
        }
        return pid;
    }

    std::string log_text() { return tavik::testing::log_text_of(home.path()); }

    TempDir home;
    standin::StandinProcess standin;
    std::unique_ptr<TmuxSession> tui;
};

TEST_F(OnTheTerminal, ABangLineReadsTypedInputThereAndTheInterfaceComesBack) {
    const std::string screen = tui->capture();
    const std::string state = terminal_state();
    submit("!sh -c 'read x; echo got:$x; read y'");
    ASSERT_TRUE(tui->wait_gone("Enter command or question...")) << tui->capture() << log_text();
    tui->type("hello");
    tui->send_keys({"Enter"});
    ASSERT_TRUE(tui->wait_for("got:hello")) << tui->capture();
    tui->send_keys({"Enter"});
    wait_until_back("[Command finished] Exit code: 0");
    const std::string after = tui->capture();
    expect_redrawn(screen, after);
    EXPECT_EQ(after.find("got:hello"), std::string::npos) << "not captured: " << after;
    EXPECT_NE(after.find("> !sh -c 'read x; echo got:$x; read y'"), std::string::npos);
    EXPECT_EQ(terminal_state(), state);
    submit("echo still-works");
    EXPECT_TRUE(tui->wait_for("still-works\n")) << tui->capture();
}

TEST_F(OnTheTerminal, WhatAFullScreenProgramLeftOnIsUndone) {
    const std::string screen = tui->capture();
    const std::string state = terminal_state();
    // Found on PATH: the blacklist would see words in a folder's name.
    submit("!fake_fullscreen.sh");
    ASSERT_TRUE(tui->wait_for("FAKE-FULLSCREEN-UP")) << tui->capture();
    wait_until_back("[Command finished] Exit code: 0");
    expect_redrawn(screen, tui->capture());
    EXPECT_EQ(terminal_state(), state) << log_text();
}

// The program owns the terminal: ctrl+c is its signal, not a cancellation;
// ctrl+z cannot leave it stopped.
TEST_F(OnTheTerminal, CtrlCAndCtrlZReachTheProgram) {
    // Markers the typed line does not show, only the program. Its end by
    // SIGINT is the proof.
    submit("!sh -c 'echo rea\"\"dy; sleep 100'");
    ASSERT_TRUE(tui->wait_for("ready")) << tui->capture();
    tui->send_keys({"C-c"});
    wait_until_back("[Command failed] Exit code: -2");
    EXPECT_EQ(tui->capture().find("[Cancelled]"), std::string::npos) << tui->capture();

    submit("!sh -c 'echo rea\"\"dy; sleep 1; echo still-\"\"running; read x'");
    ASSERT_TRUE(tui->wait_for("ready")) << tui->capture();
    tui->send_keys({"C-z"});
    ASSERT_TRUE(tui->wait_for("still-running", 5s)) << tui->capture();
    tui->send_keys({"Enter"});
    wait_until_back("[Command finished] Exit code: 0");
    EXPECT_NE(log_text().find("已在前台继续运行"), std::string::npos) << log_text();
}

TEST_F(OnTheTerminal, AHangUpEndsTheProgramAndTheAssistant) {
    const std::string sleeper = "sleep " + std::to_string(2000 + ::getpid()) + ".5";
    submit("!sh -c '" + sleeper + "; true'");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (live_processes_with(sleeper).empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << tui->capture();
        std::this_thread::sleep_for(20ms);
    }
    ::kill(assistant_pid(), SIGHUP);
    EXPECT_TRUE(wait_for_no_process_with(sleeper, 5s));
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = tui->tmux({"display-message", "-p", "#{pane_dead}"}).out == "1\n";
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone) << tui->capture();
    EXPECT_NE(log_text().find("收到信号 SIGHUP"), std::string::npos) << log_text();
}

// No "!" needed for a monitor: top runs on the terminal and q ends it.
TEST_F(OnTheTerminal, AMonitorIsRecognisedAndRunsThere) {
    if (!fs::exists("/usr/bin/top"))
        GTEST_SKIP() << "no top here";
    submit("top -d 0.5");
    ASSERT_TRUE(tui->wait_for("load average", 5s)) << tui->capture();
    tui->type("q");
    wait_until_back("[Command finished] Exit code: 0");
    EXPECT_EQ(tui->capture().find("failed tty get"), std::string::npos);
}

}  // namespace
}  // namespace tavik::testing
