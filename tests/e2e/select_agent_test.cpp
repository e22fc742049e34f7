// `tavik-assistant set-default agent` in a tmux pane against the stand-in's agents.
#include <gtest/gtest.h>

#include "e2e/tool_session.hpp"

namespace tavik::testing {
namespace {

// Each test writes the configuration before it starts the program, then judges the result by the
// screen, the exit status and the file left behind.
class SelectAgent : public ToolSession {
  protected:
    // The ASSERT here ends only this helper, not the calling test, so tests check the screen again
    // before they send keys.
    void open_selector(const std::string& default_app) {
        write_config("corvel", default_app);
        start({"set-default", "agent"});
        ASSERT_TRUE(tui->wait_for("OS 智能助手")) << tui->capture();
    }

    std::string default_app() const { return read_config()["corvel"]["default_app"]; }
};

TEST_F(SelectAgent, ChoosingAnAgentStoresItAsTheDefault) {
    open_selector("");
    // ► marks the highlighted row and ✓ the configured default; an empty default_app puts both on
    // the plain entry.
    ASSERT_TRUE(tui->wait_for("► ✓ 智能问答")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("    Ops Assistant")) << "the service's first agent comes next";
    // Rows run plain entry, Ops Assistant, Risky Operations, so two steps down reach the third.
    // The blanks after ► show that moving the highlight does not move the ✓.
    tui->send_keys({"Down", "Down"});
    ASSERT_TRUE(tui->wait_for("►   Risky Operations")) << tui->capture();
    tui->send_keys({"Enter"});
    EXPECT_EQ(wait_for_exit(), 0) << tui->capture();
    EXPECT_NE(tui->capture().find("✓ 默认智能体已设置为: Risky Operations\n  App ID: risky-ops\n"),
              std::string::npos)
        << tui->capture();
    EXPECT_EQ(default_app(), "risky-ops");
}

TEST_F(SelectAgent, DialogStartsOnTheConfiguredAgentAndThePlainEntryClearsIt) {
    open_selector("param-helper");
    ASSERT_TRUE(tui->wait_for("► ✓ Parameter Helper")) << tui->capture();
    const std::string screen = tui->capture();
    // The capture runs from the top row down, so a smaller offset means a higher row.
    EXPECT_LT(screen.find("智能问答"), screen.find("Parameter Helper"));
    EXPECT_LT(screen.find("Parameter Helper"), screen.find("Ops Assistant"))
        << "the current agent comes second";
    // The highlight starts on the second row, so one Up reaches the plain entry, which is stored
    // as an empty default_app.
    tui->send_keys({"Up", "Enter"});
    EXPECT_EQ(wait_for_exit(), 0) << tui->capture();
    EXPECT_NE(
        tui->capture().find("✓ 默认智能体已设置为: 智能问答\n  已设置为智能问答模式（无智能体）"),
        std::string::npos)
        << tui->capture();
    EXPECT_EQ(default_app(), "");
}

TEST_F(SelectAgent, TwoEscapesLeaveTheConfigurationUntouched) {
    open_selector("log-analyst");
    // Kept as raw text, so even a rewrite with the same values but another layout would fail the
    // comparison at the end.
    const std::string before = read_text(config_path());
    tui->send_keys({"Escape"});
    ASSERT_TRUE(tui->wait_gone("OS 智能助手")) << tui->capture();
    // The short limit is meant to run out: the program must still be running after the first
    // Escape.
    EXPECT_FALSE(wait_for_exit(std::chrono::milliseconds(300))) << "only the dialog closed";
    tui->send_keys({"Escape"});
    EXPECT_EQ(wait_for_exit(), 0) << tui->capture();
    EXPECT_NE(tui->capture().find("已取消选择"), std::string::npos) << tui->capture();
    EXPECT_EQ(read_text(config_path()), before);
}

TEST_F(SelectAgent, UnknownConfiguredAgentStartsOnThePlainEntry) {
    // No agent in the list matches this ID, so highlight and mark fall back to the plain entry.
    open_selector("retired-agent");
    EXPECT_TRUE(tui->wait_for("► ✓ 智能问答")) << tui->capture();
}

// A service that cannot be reached lists no agents: the log says that the
// listing failed, not that it found none.
TEST_F(SelectAgent, UnreachableServiceIsLoggedAsAFailedListing) {
    auto config = standin.client_config("corvel", "", "DEBUG", "zh_CN");
    config["corvel"]["base_url"] = "http://127.0.0.1:9";
    write_text(config_path(), config.dump(4));
    start({"set-default", "agent"});
    // The longer wait leaves time for the request to fail before the dialog appears.
    ASSERT_TRUE(tui->wait_for("► ✓ 智能问答", std::chrono::seconds(15))) << tui->capture();
    tui->send_keys({"Escape"});
    ASSERT_TRUE(tui->wait_gone("智能问答")) << tui->capture();
    tui->send_keys({"Escape"});
    EXPECT_EQ(wait_for_exit(), 0) << tui->capture();
    const std::string log = tavik::testing::log_text_of(home.path());
    EXPECT_NE(log.find("获取智能体列表失败，使用默认选项: "), std::string::npos) << log;
    EXPECT_EQ(log.find("成功获取到 0 个智能体"), std::string::npos) << log;
}

TEST_F(SelectAgent, OpenAICompatibleBackendIsRefused) {
    write_config("openai");
    // Run without tmux, so standard output and error can be checked apart; the empty output shows
    // that no window was drawn.
    auto result = run_process({TAVIK_BINARY, "set-default", "agent"}, environment());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "错误: 智能体功能需要使用 Corvel\n"
              "请先运行以下命令切换后端：\n"
              "  tavik-assistant  # 然后按下 Ctrl+S 进入设置界面切换到 Corvel\n");
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace tavik::testing
