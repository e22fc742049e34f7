// `tavik-assistant llm` in a tmux pane against the stand-in's model registry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "e2e/tool_session.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;
using runtime::http::Request;

class LlmSession : public ToolSession {
  protected:
    void SetUp() override {
        ToolSession::SetUp();
        write_config("corvel");
    }
};

// The tool itself, which only the superuser may open.
class LlmTool : public LlmSession {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the tool opens for the superuser only";
        LlmSession::SetUp();
    }

    void open_tool() {
        start({"llm"});
        ASSERT_TRUE(tui->wait_for("共 2 个模型")) << tui->capture();
    }

    // The registry's record of a model, nothing when it has none.
    std::optional<nlohmann::json> registered(const std::string& id) {
        Request request = Request::get("/api/llm/config");
        request.query = {{"llmId", id}};
        auto response = standin.send(standin::StandinProcess::with_token(request));
        // Every status but 200 reads as "no record", so an empty result alone does not tell a
        // missing model from a failed request.
        if (response.status != 200)
            return std::nullopt;
        return response.json()["result"];
    }

    nlohmann::json global_setting() { return standin.result(Request::get("/api/llm/setting")); }

    // Tells only whether the log exists; the restart test compares its content.
    bool systemctl_ran() const { return std::filesystem::exists(systemctl_log()); }
};

// Run by an ordinary user: the tests' own, or nobody when they run as root.
using LlmToolAsOrdinaryUser = LlmSession;

TEST_F(LlmToolAsOrdinaryUser, IsRefusedBeforeAnyWindow) {
    std::vector<std::string> command{TAVIK_BINARY, "llm"};
    if (::geteuid() == 0) {
        if (!std::filesystem::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "needs setpriv to run the binary as another user";
        std::filesystem::permissions(home.path(), std::filesystem::perms::all);
        // The other user reads root's configuration (and its language).
        std::filesystem::permissions(config_path(), std::filesystem::perms::others_read,
                                     std::filesystem::perm_options::add);
        command.insert(command.begin(),
                       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    auto result = run_process(command, environment());
    if (result.status != 1 && result.err.find("setpriv") != std::string::npos)
        GTEST_SKIP() << "cannot change the user here: " << result.err;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "错误：无法启动 LLM 配置工具\n"
              "  - 需要管理员权限才能管理 LLM 配置\n"
              "  - 请使用 'sudo tavik-assistant llm' 运行\n");
    EXPECT_EQ(result.out, "") << "no window was drawn";
}

TEST_F(LlmTool, ModelIsCreatedEditedAndDeletedThenTheServiceRestarts) {
    open_tool();
    const std::string list = tui->capture();
    EXPECT_NE(list.find("standin-chat"), std::string::npos) << list;
    EXPECT_NE(list.find("[chat, function]"), std::string::npos) << list;
    EXPECT_NE(list.find("[embedding]"), std::string::npos) << list;

    // A new model through the form, keyboard and mouse mixed.
    tui->send_keys({"n"});
    ASSERT_TRUE(tui->wait_for("基本信息")) << tui->capture();
    EXPECT_EQ(tui->capture().find("删除"), std::string::npos) << "no delete for a new model";
    // No click is needed first: the new form opens with the focus on the model ID.
    tui->type("e2e-model");
    ASSERT_TRUE(click_on("用于调用 API 的模型名称"));
    tui->type("served-name");
    ASSERT_TRUE(click_on("可选"));
    tui->type("sk-secret-key");
    ASSERT_TRUE(click_on("Function"));
    ASSERT_TRUE(tui->wait_for("e2e-model"));
    EXPECT_EQ(tui->capture().find("sk-secret-key"), std::string::npos) << "the key is masked";
    ASSERT_TRUE(click_on("保存"));
    ASSERT_TRUE(tui->wait_for("模型保存成功")) << tui->capture();
    ASSERT_TRUE(tui->wait_for("共 3 个模型")) << tui->capture();
    auto created = registered("e2e-model");
    ASSERT_TRUE(created);
    EXPECT_EQ((*created)["modelName"], "served-name");
    EXPECT_EQ((*created)["apiKey"], "sk-secret-key");
    // Neither 128000 nor "chat" was entered above. Both are defaults, and clicking Function adds
    // to the types instead of replacing them.
    EXPECT_EQ((*created)["ctxLength"], 128000);
    EXPECT_EQ((*created)["llmType"], nlohmann::json({"chat", "function"}));

    // Edit it: the form opens on the service's details.
    tui->send_keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(tui->wait_for("编辑模型: e2e-model")) << tui->capture();
    // The served name comes from the stored record, so seeing it shows that the details are in the
    // form before typing starts.
    EXPECT_TRUE(tui->wait_for("served-name"));
    tui->send_keys({"Tab"});
    tui->type("edited description");
    tui->send_keys({"Tab"});
    ASSERT_TRUE(click_on("保存"));
    ASSERT_TRUE(tui->wait_for("模型保存成功")) << tui->capture();
    ASSERT_TRUE(tui->wait_gone("编辑模型")) << tui->capture();
    // The success text may still be the one from the first save, so the registry is polled for up
    // to 30 x 100 ms = 3 s. The loop only waits; the expectation after it decides.
    for (int i = 0; i < 30 && (*registered("e2e-model"))["llmDescription"] != "edited description";
         ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ((*registered("e2e-model"))["llmDescription"], "edited description");
    EXPECT_EQ((*registered("e2e-model"))["apiKey"], "sk-secret-key") << "the key is kept";

    // d deletes the highlighted model at once.
    ASSERT_TRUE(tui->wait_for("共 3 个模型")) << tui->capture();
    tui->send_keys({"Down", "Down", "d"});
    ASSERT_TRUE(tui->wait_for("模型已删除: e2e-model")) << tui->capture();
    ASSERT_TRUE(tui->wait_for("共 2 个模型")) << tui->capture();
    EXPECT_FALSE(registered("e2e-model"));

    // Create, edit and delete have all reached the service by now, yet the restart must wait until
    // the tool is left.
    EXPECT_FALSE(systemctl_ran());
    tui->send_keys({"Escape"});
    EXPECT_EQ(wait_for_exit(), 0) << tui->capture();
    const std::string after = tui->capture();
    EXPECT_NE(after.find("已重启后端服务\n✓ LLM 配置管理完成"), std::string::npos) << after;
    // The whole log is compared: three changes lead to exactly one restart.
    EXPECT_EQ(read_text(systemctl_log()), "restart corvel\n");
}

TEST_F(LlmTool, DefaultModelsAloneRestartNothing) {
    open_tool();
    ASSERT_TRUE(click_on("设置默认"));
    ASSERT_TRUE(tui->wait_for("Embedding 模型:")) << tui->capture();
    // The function select: open it, take the first model, close it.
    tui->send_keys({"Enter", "Down", "Enter"});
    tui->send_keys({"Tab"});
    tui->send_keys({"Enter", "Down", "Enter"});
    // Gives the select time to close before the click looks for the button.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(click_on("保存")) << tui->capture();
    ASSERT_TRUE(tui->wait_for("默认模型设置已保存")) << tui->capture();
    const auto setting = global_setting();
    // With a default of "", a missing key fails the comparison and prints the setting instead of
    // throwing.
    EXPECT_EQ(setting.value("functionLLM", ""), "standin-chat") << setting;
    EXPECT_EQ(setting.value("embeddingLLM", ""), "standin-embed") << setting;

    tui->send_keys({"Escape"});
    EXPECT_EQ(wait_for_exit(), 0) << tui->capture();
    EXPECT_NE(tui->capture().find("LLM 配置管理已退出"), std::string::npos) << tui->capture();
    EXPECT_FALSE(systemctl_ran());
}

TEST_F(LlmTool, EditFormKeepsInputItCannotSaveAndCtrlCCancels) {
    open_tool();
    tui->send_keys({"n"});
    ASSERT_TRUE(tui->wait_for("基本信息")) << tui->capture();
    ASSERT_TRUE(click_on("保存"));
    ASSERT_TRUE(tui->wait_for("模型 ID 不能为空")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("基本信息")) << "the form stays open";

    ASSERT_TRUE(click_on("唯一标识符"));
    tui->type("json-model");
    // "{}" is the field's initial content. Two Rights carry the caret past both braces, so the
    // typed text makes "{}, oops", which is not valid JSON.
    ASSERT_TRUE(click_on("{}"));
    tui->send_keys({"Right", "Right"});
    tui->type(", oops");
    ASSERT_TRUE(tui->wait_for("✗ JSON 错误:")) << tui->capture();
    ASSERT_TRUE(click_on("保存"));
    // This wording differs from the error shown while typing, so the wait can only be met by the
    // refused save.
    ASSERT_TRUE(tui->wait_for("JSON 格式错误:")) << tui->capture();
    const std::string screen = tui->capture();
    EXPECT_NE(screen.find("json-model"), std::string::npos) << "the input is kept: " << screen;
    EXPECT_NE(screen.find("{}, oops"), std::string::npos) << screen;
    EXPECT_FALSE(registered("json-model"));

    // Ctrl+C leaves from the open form with status 1, whereas Escape from the list ends with 0.
    tui->send_keys({"C-c"});
    EXPECT_EQ(wait_for_exit(), 1) << tui->capture();
    EXPECT_NE(tui->capture().find("配置已取消"), std::string::npos) << tui->capture();
    EXPECT_FALSE(systemctl_ran());
}

// The form done with the keyboard alone: Tab and shift+Tab walk every field,
// through the five type checkboxes and out of the button row, and never
// change the provider; letters typed on a checkbox or the provider neither
// move the focus nor change the choice; Space ticks a checkbox.
TEST_F(LlmTool, EditFormIsFilledWithTabAloneAndKeepsItsChoices) {
    open_tool();
    tui->send_keys({"n"});
    ASSERT_TRUE(tui->wait_for("基本信息")) << tui->capture();
    tui->send_keys({"Tab", "Tab"});  // the description, then Chat
    tui->type("kj");
    tui->send_keys({"Tab", "Space"});              // Function
    tui->send_keys({"Tab", "Tab", "Tab", "Tab"});  // Embedding, Vision, Thinking, provider
    tui->type("l");
    tui->send_keys({"Tab"});
    tui->type("http://127.0.0.1:9/v1");
    tui->send_keys({"Tab", "Tab"});
    tui->type("tabbed-name");
    // Context, maximum, JSON, Save, Cancel, and round to the model ID.
    tui->send_keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});
    tui->type("tab-model");
    tui->send_keys({"BTab", "BTab", "Enter"});
    ASSERT_TRUE(tui->wait_for("模型保存成功")) << tui->capture();
    auto created = registered("tab-model");
    ASSERT_TRUE(created) << tui->capture();
    EXPECT_EQ((*created)["provider"], "openai");
    EXPECT_EQ((*created)["baseUrl"], "http://127.0.0.1:9/v1");
    EXPECT_EQ((*created)["modelName"], "tabbed-name");
    EXPECT_EQ((*created)["llmDescription"], "");
    EXPECT_EQ((*created)["llmType"], nlohmann::json({"chat", "function"}));
}

TEST_F(LlmTool, MissingServiceAddressIsShownWithoutContactingAnything) {
    // Replaces the configuration from SetUp, so it has to be written before the tool starts.
    write_text(config_path(),
               R"({"backend": "corvel", "corvel": {"base_url": ""}, "locale": "zh_CN"})");
    // open_tool() would not do here: it waits for a count of two models, and without an address
    // none are listed.
    start({"llm"});
    EXPECT_TRUE(tui->wait_for("未配置后端服务地址")) << tui->capture();
    EXPECT_TRUE(click_on("设置默认"));
    EXPECT_TRUE(tui->wait_for("暂无可用模型")) << tui->capture();
    tui->send_keys({"Escape"});
    EXPECT_EQ(wait_for_exit(), 0) << tui->capture();
}

// A listing of 100,000 models and two entries the tool cannot read: the
// list scrolls inside its box, with the count, the skipped entries, the
// help line and the buttons on screen, and the ends are a key away.
class LlmHugeListing : public LlmTool {
  protected:
    std::vector<std::string> standin_options() override {
        nlohmann::json listed = nlohmann::json::array();
        for (int i = 0; i < 100000; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "bulk-%06d", i);
            listed.push_back({{"llmId", id}, {"modelName", id}, {"llmType", {"chat"}}});
        }
        listed.insert(listed.begin() + 500, {{"llmId", 7}});
        listed.push_back({{"llmId", "bad-tokens"}, {"maxTokens", "many"}});
        write_text(home / "listing.json", listed.dump());
        return {"--model-listing-file", (home / "listing.json").string()};
    }
};

TEST_F(LlmHugeListing, ListScrollsInItsBoxAndSaysWhatWasSkipped) {
    start({"llm"});
    ASSERT_TRUE(tui->wait_for("共 100002 个模型", 20s)) << tui->capture();
    const std::string screen = tui->capture();
    for (const char* shown :
         {"standin-chat", "bulk-000000", "模型列表中有 2 个条目无法读取，已跳过",
          "快捷键: [N] 新建", "新建模型", "刷新列表", "退出", "设置默认"})
        EXPECT_NE(screen.find(shown), std::string::npos) << shown << " in " << screen;

    tui->send_keys({"End"});
    ASSERT_TRUE(tui->wait_for("bulk-099999")) << tui->capture();
    EXPECT_NE(tui->capture().find("设置默认"), std::string::npos) << tui->capture();
    tui->send_keys({"Home"});
    ASSERT_TRUE(tui->wait_for("standin-chat")) << tui->capture();
    tui->send_keys({"Escape"});
    EXPECT_EQ(wait_for_exit(), 0) << tui->capture();
}

}  // namespace
}  // namespace tavik::testing
