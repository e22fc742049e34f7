// The UI kit's loop in a real terminal (tmux): keys that terminals like to
// turn into signals or flow control arrive as keys, pastes never submit,
// nothing is drawn while idle, and the terminal is restored however the
// program ends.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/support.hpp"
#include "support/tmux.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;

// The probe runs under a shell that records the terminal settings before and
// after it, its exit status, and its pid (for the signal test).
class UiProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string script =
            "stty -g > before; "
            "sh -c 'echo $$ > pid; exec \"$0\"' " UI_PROBE
            "; "
            "echo \"status $?\"; stty -g > after; echo RESTORED";
        TmuxSession::Options options;
        options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", work.path().string()}, {"LANG", ""}};
        options.term = "xterm";
        session = std::make_unique<TmuxSession>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "cd " + work.path().string() + " && " + script},
            options);
        ASSERT_TRUE(session->wait_for("last key: none")) << session->capture();
    }

    void expect_terminal_restored() {
        ASSERT_TRUE(session->wait_for("RESTORED")) << session->capture();
        EXPECT_EQ(read_text(work / "before"), read_text(work / "after"));
        EXPECT_EQ(session->capture().find("last key"), std::string::npos)
            << "still on the alternate screen";
    }

    int frames() {
        const auto screen = session->capture();
        const auto at = screen.find("frames: ");
        return at == std::string::npos ? -1 : std::stoi(screen.substr(at + 8));
    }

    TempDir work;
    std::unique_ptr<TmuxSession> session;
};

// Waiting for terminal input must not make the terminal non-blocking: the
// output shares the flag, and a large frame would then be cut off.
TEST_F(UiProbe, TerminalOutputStaysBlocking) {
    session->send_keys({"C-s"});
    ASSERT_TRUE(session->wait_for("last key: ctrl+s")) << session->capture();
    std::this_thread::sleep_for(300ms);  // idle again: the watch is armed
    session->send_keys({"C-c"});
    ASSERT_TRUE(session->wait_for("last key: ctrl+c")) << session->capture();
    EXPECT_NE(session->capture().find("output: blocking"), std::string::npos) << session->capture();
}

TEST_F(UiProbe, SignalAndFlowControlKeysArriveAsKeys) {
    session->send_keys({"C-c"});
    EXPECT_TRUE(session->wait_for("last key: ctrl+c")) << session->capture();
    session->send_keys({"C-s"});
    EXPECT_TRUE(session->wait_for("last key: ctrl+s")) << session->capture();
    // Typing still reaches the screen: ctrl+s did not stop the output.
    session->type("ab");
    EXPECT_TRUE(session->wait_for("> ab")) << session->capture();
    session->send_keys({"C-q"});
    EXPECT_TRUE(session->wait_for("Quit? y/n")) << session->capture();
    EXPECT_TRUE(session->wait_for("last key: ctrl+q"));
}

TEST_F(UiProbe, CursorSitsAtTheInputCaret) {
    session->type("ab中");
    ASSERT_TRUE(session->wait_for("> ab中")) << session->capture();
    const auto screen = session->capture();
    int row = 0;
    size_t line_start = 0;
    while (screen.compare(line_start, 2, "> ") != 0) {
        line_start = screen.find('\n', line_start) + 1;
        ++row;
    }
    // "> " + "ab" + one wide character.
    EXPECT_EQ(session->cursor(), std::make_pair(6, row));
}

// tmux's own Home and End (ESC [ 1 ~, ESC [ 4 ~) and every other encoding a
// terminal sends move the caret of the line being edited.
TEST_F(UiProbe, HomeAndEndMoveTheCaretInEveryEncoding) {
    session->type("bc");
    session->send_keys({"Home"});
    session->type("a");
    session->send_keys({"End"});
    session->type("d");
    session->send_keys({"Enter"});
    ASSERT_TRUE(session->wait_for("submitted 1: abcd")) << session->capture();
    const std::pair<const char*, const char*> encodings[] = {
        {"\x1b[H", "\x1b[F"}, {"\x1bOH", "\x1bOF"}, {"\x1b[1~", "\x1b[4~"}, {"\x1b[7~", "\x1b[8~"}};
    int submitted = 1;
    for (const auto& [home, end] : encodings) {
        session->type("bc");
        session->send_bytes(home);
        session->type("a");
        session->send_bytes(end);
        session->type("d");
        session->send_keys({"Enter"});
        const std::string expected = "submitted " + std::to_string(++submitted) + ": abcd";
        EXPECT_TRUE(session->wait_for(expected)) << home + 1 << "\n" << session->capture();
    }
}

TEST_F(UiProbe, PasteInsertsTextAndNeverSubmits) {
    session->paste("echo one\necho two\n");
    ASSERT_TRUE(session->wait_for("echo two")) << session->capture();
    EXPECT_TRUE(session->wait_for("submitted 0:")) << session->capture();
    session->send_keys({"Enter"});
    EXPECT_TRUE(session->wait_for("submitted 1: echo one")) << session->capture();
}

TEST_F(UiProbe, NothingIsDrawnWhileIdle) {
    std::this_thread::sleep_for(300ms);
    const int before = frames();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(frames(), before);
    session->send_keys({"C-s"});
    ASSERT_TRUE(session->wait_for("last key: ctrl+s"));
    EXPECT_GT(frames(), before);
}

TEST_F(UiProbe, FollowsAResize) {
    session->resize(60, 20);
    EXPECT_TRUE(session->wait_for("size 60x20")) << session->capture();
    session->send_keys({"C-c"});
    EXPECT_TRUE(session->wait_for("last key: ctrl+c"));
}

TEST_F(UiProbe, UsesOnlyTheSixteenBasicColoursUnderPlainXterm) {
    const auto styled = session->capture(true);
    EXPECT_NE(styled.find("\x1b["), std::string::npos);
    EXPECT_EQ(styled.find("38;2;"), std::string::npos);
    EXPECT_EQ(styled.find("38;5;"), std::string::npos);
    EXPECT_EQ(styled.find("48;2;"), std::string::npos);
    EXPECT_EQ(styled.find("48;5;"), std::string::npos);
}

TEST_F(UiProbe, CopiesThroughOsc52AndShowsToastsThatExpire) {
    session->send_keys({"C-y"});
    std::optional<std::string> copied;
    for (int i = 0; i < 50 && copied != "clipboard-check"; ++i) {
        std::this_thread::sleep_for(50ms);
        copied = session->newest_buffer();
    }
    EXPECT_EQ(copied, "clipboard-check");
    session->send_keys({"C-t"});
    EXPECT_TRUE(session->wait_for("toast-check")) << session->capture();
    EXPECT_TRUE(session->wait_gone("toast-check", 3s)) << session->capture();
}

TEST_F(UiProbe, QuitThroughTheDialogRestoresTheTerminal) {
    session->send_keys({"C-q"});
    ASSERT_TRUE(session->wait_for("Quit? y/n")) << session->capture();
    session->send_keys({"n"});
    ASSERT_TRUE(session->wait_gone("Quit? y/n")) << session->capture();
    session->send_keys({"C-q"});
    ASSERT_TRUE(session->wait_for("Quit? y/n")) << session->capture();
    session->send_keys({"y"});
    expect_terminal_restored();
    EXPECT_TRUE(session->wait_for("status 0"));
}

TEST_F(UiProbe, RestoresTheTerminalWhenItCrashes) {
    session->send_keys({"C-x"});
    expect_terminal_restored();
    EXPECT_TRUE(session->wait_for("status 139")) << session->capture();
}

TEST_F(UiProbe, RestoresTheTerminalWhenTerminated) {
    const auto pid = read_text(work / "pid");
    ASSERT_FALSE(pid.empty());
    run_process({"/bin/kill", "-TERM", pid.substr(0, pid.find('\n'))}, {});
    expect_terminal_restored();
}

class UiProbeJob : public ::testing::Test {
  protected:
    void SetUp() override {
        TmuxSession::Options options;
        options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", work.path().string()}, {"LANG", ""}};
        session = std::make_unique<TmuxSession>(
            std::vector<std::string>{"/bin/bash", "--norc", "--noprofile", "-i"}, options);
        ASSERT_TRUE(session->wait_for("bash")) << session->capture();
    }

    // Starts the probe from the shell, suspends it and brings it back.
    void start_suspend_and_continue() {
        session->type(std::string(UI_PROBE) + "\n");
        ASSERT_TRUE(session->wait_for("last key: none")) << session->capture();
        session->send_keys({"C-z"});
        ASSERT_TRUE(session->wait_for("Stopped")) << session->capture();
        session->type("fg\n");
        ASSERT_TRUE(session->wait_for("last key: none")) << session->capture();
    }

    TempDir work;
    std::unique_ptr<TmuxSession> session;
};

// Suspended with ctrl+z from a shell with job control and brought back with
// fg, the program gets the terminal back in the state it needs: keys arrive
// one by one again (not a line at a time), and it still quits cleanly.
TEST_F(UiProbeJob, SuspendsAndContinues) {
    start_suspend_and_continue();
    session->type("ab");
    EXPECT_TRUE(session->wait_for("> ab")) << session->capture();
    session->send_keys({"C-q"});
    ASSERT_TRUE(session->wait_for("Quit? y/n")) << session->capture();
    session->send_keys({"y"});
    EXPECT_TRUE(session->wait_gone("last key")) << session->capture();
}

// Taking the terminal anew after fg, FTXUI sets up its own crash handlers
// again, which only note the signal for a next turn a crash never reaches.
TEST_F(UiProbeJob, ACrashAfterASuspensionStillRestoresTheTerminal) {
    session->type("cd " + work.path().string() + " && stty -g > before\n");
    start_suspend_and_continue();
    session->send_keys({"C-x"});
    ASSERT_TRUE(session->wait_for("Segmentation fault")) << session->capture();
    session->type("stty -g > after; echo RE''STORED\n");
    ASSERT_TRUE(session->wait_for("RESTORED")) << session->capture();
    EXPECT_EQ(read_text(work / "before"), read_text(work / "after"));
    EXPECT_EQ(session->capture().find("last key"), std::string::npos);
}

}  // namespace
}  // namespace tavik::testing
