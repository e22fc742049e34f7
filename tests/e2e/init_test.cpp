// `tavik-assistant init` in a tmux pane: connecting to the stand-in service,
// and deploying on a fake host (paths under a temporary root, fake sudo,
// dnf and systemctl first on PATH) with the stand-in playing the new service.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/vorla/services/user.hpp"
#include "deployment/fake_host.hpp"
#include "standin/standin_process.hpp"
#include "support/support.hpp"
#include "support/tmux.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;
using deployment::testing::FakeHost;
using nlohmann::json;

// Display cells of a UTF-8 text: CJK and full-width characters take two.
int cells(std::string_view text) {
    int width = 0;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        unsigned code = length == 1 ? byte : byte & (0x3F >> (length - 1));
        for (int k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        width += (code >= 0x2E80 && code < 0xA000) || (code >= 0xFF00 && code < 0xFF61) ? 2 : 1;
        i += length;
    }
    return width;
}

class InitWizard : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string user = vorla::local_user_name().value_or("root");
        standin.start({"--token", standin::ADMIN_TOKEN, "--admin-user", user, "--log",
                       (host.scenario() / "standin.log").string()});
        ASSERT_FALSE(standin.base_url.empty());
        port = standin.base_url.substr(standin.base_url.rfind(':') + 1);
        write_text(
            user_config_path(),
            R"({"backend": "openai", "openai": {"base_url": "", "model": "", "api_key": ""},)"
            R"( "log_level": "INFO", "locale": "zh_CN"})");
    }

    void start_wizard() {
        auto options = TmuxSession::program_pane(host.root() / "home", TAVIK_FAKE_HOST_BIN);
        options.env["TAVIK_FAKE_HOST"] = host.scenario().string();
        options.env["TAVIK_INIT_HOST_ROOT"] = host.root().string();
        options.env["TAVIK_INIT_SERVICE_PORT"] = port;
        tui =
            std::make_unique<TmuxSession>(std::vector<std::string>{TAVIK_BINARY, "init"}, options);
        ASSERT_TRUE(tui->wait_for("请选择您的初始化方式")) << tui->capture();
    }

    std::filesystem::path user_config_path() const {
        return host.root() / "home" / ".config" / "tavik-assistant" / "config.json";
    }
    json user_config() const { return json::parse(read_text(user_config_path())); }

    // Requests the stand-in has answered on `path`.
    long requests(const std::string& path) const {
        std::ifstream log(host.scenario() / "standin.log");
        long count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.find(" " + path + " ") != std::string::npos;
        return count;
    }

    // Clicks the lowest place on the screen that shows `label` (buttons sit
    // below the texts that may repeat their words).
    void click_on(const std::string& label) {
        const std::string screen = tui->capture();
        std::optional<std::pair<int, int>> place;
        int row = 0;
        for (size_t at = 0; at < screen.size(); ++row) {
            const size_t end = std::min(screen.find('\n', at), screen.size());
            const std::string line = screen.substr(at, end - at);
            if (const size_t found = line.find(label); found != std::string::npos)
                place = {cells(line.substr(0, found)) + 1, row};
            at = end + 1;
        }
        if (!place) {
            ADD_FAILURE() << "no " << label << " on\n" << screen;
            return;
        }
        tui->click(place->first, place->second);
    }

    bool pane_dead() {
        for (int i = 0; i < 100; ++i) {
            if (tui->tmux({"display-message", "-p", "#{pane_dead}"}).out == "1\n")
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The wizard of this test (tests beside it run their own, with another HOME).
    int wizard_pid() const {
        const std::string home = "HOME=" + (host.root() / "home").string() + '\0';
        for (int pid : live_processes_with(std::string(TAVIK_BINARY) + " init")) {
            // Not the shell tmux started it with.
            const std::string proc = "/proc/" + std::to_string(pid);
            std::error_code ec;
            if (std::filesystem::read_symlink(proc + "/exe", ec) != TAVIK_BINARY)
                continue;
            if (read_text(proc + "/environ").find(home) != std::string::npos)
                return pid;
        }
        return -1;
    }

    std::string log_text() const { return tavik::testing::log_text_of(host.root() / "home"); }

    FakeHost host;
    standin::StandinProcess standin;
    std::string port;
    std::unique_ptr<TmuxSession> tui;
};

TEST_F(InitWizard, ConnectChecksOncePerPauseRefusesABadTokenAndSavesAGoodOne) {
    start_wizard();
    tui->send_keys({"Enter"});
    ASSERT_TRUE(tui->wait_for("连接现有后端服务")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("未验证"));

    const std::string wrong(standin::ADMIN_TOKEN, 31);
    tui->type(standin.base_url);
    tui->send_keys({"Tab"});
    tui->type(wrong + "0");
    ASSERT_TRUE(tui->wait_for("✗ 访问令牌无效或已过期")) << tui->capture();
    EXPECT_EQ(requests("/api/user"), 1) << "typing address and token is one pause";
    // Refused: the button does nothing, nothing is saved.
    click_on("连接并保存");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(user_config()["backend"], "openai");

    tui->send_keys({"BSpace"});
    tui->type(std::string(1, standin::ADMIN_TOKEN[31]));
    ASSERT_TRUE(tui->wait_for("✓ 连接成功")) << tui->capture();
    EXPECT_EQ(requests("/api/user"), 2);
    click_on("连接并保存");
    ASSERT_TRUE(pane_dead()) << tui->capture();

    const json user = user_config();
    EXPECT_EQ(user["backend"], "corvel");
    EXPECT_EQ(user["corvel"]["base_url"], standin.base_url);
    EXPECT_EQ(user["corvel"]["api_key"], standin::ADMIN_TOKEN);
    const auto global = host.root() / "etc" / "tavik-assistant" / "config-template.json";
    if (::geteuid() == 0) {
        const json tmpl = json::parse(read_text(global));
        EXPECT_EQ(tmpl["corvel"]["base_url"], standin.base_url);
        EXPECT_EQ(tmpl["corvel"]["api_key"], "") << "the template never holds a token";
    } else {
        EXPECT_FALSE(std::filesystem::exists(global));
    }
}

TEST_F(InitWizard, AnInterruptEndsTheWizardAsTheUsersChoice) {
    start_wizard();
    const int pid = wizard_pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGINT);
    ASSERT_TRUE(pane_dead()) << tui->capture();
    // tmux may see the terminal go before the program has quite ended.
    std::string log = log_text();
    for (int i = 0; i < 100 && log.find("用户中断部署") == std::string::npos; ++i) {
        std::this_thread::sleep_for(50ms);
        log = log_text();
    }
    EXPECT_NE(log.find(" - WARNING - 用户中断部署"), std::string::npos) << log;
    EXPECT_EQ(log.find("未预期的错误"), std::string::npos) << "an interrupt is no error";
}

TEST_F(InitWizard, DeploymentCanBeCancelledFailsRetriesAndCompletes) {
    host.install_everything();
    host.answer("is-active/corvel", "inactive\nactive\n");
    // The first run hangs in the dependency script, with a child of its own.
    host.write_script("2-install-dependency", "install_corvel.sh",
                      "echo $$ > \"$TAVIK_FAKE_HOST/script.pid\"\necho 正在安装\nsleep 300\n");
    // The first check script prints a great many lines quickly; the screen keeps up.
    host.write_script("1-check-env", "check_env.sh",
                      "[ -e \"$TAVIK_FAKE_HOST/printed\" ] || seq 1 100000 | sed 's/^/line /'\n"
                      "touch \"$TAVIK_FAKE_HOST/printed\"\n"
                      "printf '\\033[32m环境检查通过\\033[0m\\n'\n");
    start_wizard();

    // Mode screen -> host check: both tests pass, so "继续配置" takes the focus.
    click_on("部署新服务");
    ASSERT_TRUE(tui->wait_for("管理员权限: 可用")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("操作系统: tavikOS (支持)"));
    tui->send_keys({"Enter"});
    ASSERT_TRUE(tui->wait_for("大语言模型配置")) << tui->capture();

    // The chat model: tab bar, then the endpoint, key and model fields.
    tui->send_keys({"Down"});
    tui->type(standin.base_url + "/v1");
    tui->send_keys({"Down", "Down"});
    tui->type("standin-chat");
    ASSERT_TRUE(tui->wait_for("✓ ", 30s)) << tui->capture();
    // The embedding model, on the other tab.
    click_on("Embedding 配置");
    ASSERT_TRUE(tui->wait_for("嵌入模型配置")) << tui->capture();
    tui->send_keys({"Down"});
    tui->type(standin.base_url + "/v1");
    tui->send_keys({"Down", "Down"});
    tui->type("standin-embed");
    ASSERT_TRUE(tui->wait_for("维度", 30s)) << tui->capture();
    click_on("开始部署");

    // First run: cancelled while the dependency script runs.
    ASSERT_TRUE(tui->wait_for("步骤 2/6: 安装依赖组件", 60s)) << tui->capture();
    EXPECT_TRUE(tui->wait_for("正在安装", 10s)) << tui->capture();
    const int script = std::stoi(read_text(host.scenario() / "script.pid"));
    click_on("取消部署");
    ASSERT_TRUE(tui->wait_for("部署已被用户取消")) << tui->capture();
    EXPECT_TRUE(wait_for_process_group_exit(script, 10s)) << "the script and its children end";
    ASSERT_TRUE(tui->wait_for("部署已取消")) << tui->capture();

    // Second run: the script fails; its colour codes and status are logged.
    host.write_script("2-install-dependency", "install_corvel.sh",
                      "printf '\\033[31m依赖下载失败\\033[0m\\n'\nexit 3\n");
    click_on("重试");
    ASSERT_TRUE(tui->wait_for("部署失败，请查看上面的错误信息", 60s)) << tui->capture();
    EXPECT_NE(tui->capture().find("✗ 依赖安装脚本执行失败，返回码: 3"), std::string::npos);

    // Third run: everything passes, and the tool services' start script
    // leaves a server running in its process group.
    host.write_script("2-install-dependency", "install_corvel.sh", "echo 依赖已安装\n");
    host.write(
        host.mcp_center() / "run.sh",
        "sleep 300 </dev/null >/dev/null 2>&1 &\necho $$ > \"$TAVIK_FAKE_HOST/server.pgid\"\n");
    host.answer("is-active/corvel", "inactive\nactive\n");
    // Clicks do not reach the buttons while a notification is shown (see
    // the report on the UI kit); wait for it to go.
    ASSERT_TRUE(tui->wait_gone("部署失败，可以重试或重新配置参数", 10s)) << tui->capture();
    click_on("重试");
    ASSERT_TRUE(tui->wait_for("部署完成！", 120s)) << tui->capture();
    EXPECT_TRUE(tui->wait_for("部署成功完成！"));
    // The focus has moved to "完成": the keyboard finishes.
    tui->send_keys({"Enter"});
    ASSERT_TRUE(pane_dead()) << tui->capture();
    // What the deployment started is the host's now: the wizard's exit
    // leaves it running.
    const int server = std::stoi(read_text(host.scenario() / "server.pgid"));
    EXPECT_TRUE(process_group_has_live_member(server));
    ::killpg(server, SIGKILL);

    const json user = user_config();
    EXPECT_EQ(user["corvel"]["base_url"], "http://127.0.0.1:" + port);
    EXPECT_EQ(user["openai"]["base_url"], standin.base_url + "/v1");
    EXPECT_EQ(user["corvel"]["llm_chat"], "standin-chat");
}

}  // namespace
}  // namespace tavik::testing
