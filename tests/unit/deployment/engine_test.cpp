// The deployment engine against a fake host: real child processes (the
// installer's scripts, fake sudo/dnf/systemctl), real files below a
// temporary root, and the stand-in playing the installed service.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "backend/vorla/services/user.hpp"
#include "config/manager.hpp"
#include "deployment/service.hpp"
#include "engine_fixture.hpp"
#include "fakes/fake_server.hpp"
#include "i18n/manager.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/task_set.hpp"
#include "standin/standin_process.hpp"

namespace tavik::deployment {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using nlohmann::json;
using runtime::http::Request;

// Googletest builds a new fixture object for each test, so the host and the reports start empty.
// The base class switches to Chinese before the body runs, which is why the expected log lines
// below are Chinese texts. Tests that loop over cases create their own host inside the loop, so
// that one case's arrangement cannot reach the next.
class Deployment : public ChineseTest {
  protected:
    FakeHost host;
    // The callback made from this member captures its address, so it has to outlive the deployment
    // that reports into it. As a fixture member it does.
    Reports reports;
    boost::asio::io_context io;
};

// One complete successful run, then its effects are checked one by one: the host commands, the
// log, the reported steps, the rewritten template, the registered models, the tool services, and
// finally the user's and the global configuration.
TEST_F(Deployment, DeploysRegistersModelsAndPointsTheUsersAtTheNewService) {
    host.install_everything();
    // Active before the run (so it is stopped first), then starting up.
    host.answer("is-active/corvel", "active\ninactive\nactivating\nactive\n");
    const std::string user = vorla::local_user_name().value_or("root");
    InstalledService standin;
    // Must come before port(): with an empty address rfind finds no colon, the substring is empty
    // and std::stoi throws instead of the test failing with a clear message.
    ASSERT_FALSE(standin.base_url.empty());

    DeploymentEnvironment env = host.environment();
    env.service_port = standin.port();
    // As root the template is written directly; as an ordinary user (the
    // usual case) through sudo, which the fake lets us run here.
    env.running_as_root = ::geteuid() != 0;
    DeploymentService service(standin.io.get_executor(), env);
    // Read before the run, because the deployment rewrites this very file. The backup is compared
    // with this text later.
    const std::string template_before =
        ::tavik::testing::read_text(host.installer() / "resources" / "config.toml");

    bool ok = standin.run(service.deploy(models(standin.base_url + "/v1"), reports.callback()));

    const auto& log = service.state.output_log;
    // The whole log is printed on failure, since the return value alone does not tell which step
    // went wrong.
    ASSERT_TRUE(ok) << ::testing::PrintToString(log);
    EXPECT_TRUE(service.state.is_completed);
    EXPECT_FALSE(service.state.is_running || service.state.is_failed);

    // Every host command, in order.
    Strings commands = host.commands();
    // Commands are expected with ROOT in front of paths on the fake host, so the list does not
    // depend on where the temporary root lies.
    const std::string tpl = "ROOT/usr/lib/tavik-assistant/scripts/resources/config.toml";
    // A systemctl run through sudo shows up twice, once as the sudo line and once as the command
    // that sudo then ran. The cp, tee and bash calls appear as the sudo line alone. The corvel
    // status is asked five times with four answers: "active" leads to the first stop, then come
    // "inactive", "activating" and "active" for the readiness check. The fifth look is again
    // followed by a stop, so the last answer has to hold.
    Strings expected{
        "systemctl is-active noska-runtime",
        "systemctl is-active noska-rag",
        "systemctl is-active corvel",
        "sudo -n systemctl stop corvel",
        "systemctl stop corvel",
        "sudo -n true",
        "sudo -n bash check_env.sh",
        "sudo -n bash install_corvel.sh",
        "sudo -n cp " + tpl + " " + tpl + ".backup",
        "sudo -n tee " + tpl,
        "sudo -n bash init_config.sh",
        "systemctl is-active corvel",
        "systemctl is-active corvel",
        "systemctl is-active corvel",
        "sudo -n cp ROOT/usr/lib/corvel/mcp_center/service/tool-shell.service "
        "ROOT/etc/systemd/system/tool-shell.service",
        "sudo -n systemctl daemon-reload",
        "systemctl daemon-reload",
        "systemctl is-active tool-shell",
        "systemctl status tool-shell",
        "systemctl list-unit-files corvel.service",
        "systemctl is-active corvel",
        "sudo -n systemctl stop corvel",
        "systemctl stop corvel",
        "systemctl list-unit-files corvel.service",
        "sudo -n systemctl start corvel",
        "systemctl start corvel",
    };
    // True when the test itself runs as root. The global template then goes through sudo, which
    // adds two commands to the end of the list.
    if (!env.running_as_root) {
        // Fatal on purpose: the next checks index past the common part and would read beyond the
        // vector if the two extra commands were absent.
        ASSERT_EQ(commands.size(), expected.size() + 2) << ::testing::PrintToString(commands);
        // rfind with position 0 is a test for a prefix. The paths that follow the options are left
        // out of the comparison.
        EXPECT_EQ(commands[expected.size()].rfind("sudo -n install -D -o root -g root -m 0644 ", 0),
                  0u);
        // The new file is first placed under another name in the same directory and then renamed
        // over the template. A rename within one directory is atomic, so a reader sees the old or
        // the new template, not half of one.
        EXPECT_EQ(commands[expected.size() + 1],
                  "sudo -n mv -f ROOT/etc/tavik-assistant/.config-template.json.new "
                  "ROOT/etc/tavik-assistant/config-template.json");
        // The two extra commands are checked, so they are cut off and one comparison serves both
        // ways of running.
        commands.resize(expected.size());
    }
    // Comparing the whole list also catches an additional or a missing command, not just a wrong
    // order.
    EXPECT_EQ(commands, expected);

    // Scripts run in their own directory; their output is in the log, converted.
    EXPECT_EQ(::tavik::testing::read_text(host.scenario() / "cwd"),
              (host.installer() / "1-check-env").string() + "\n");
    // The helper compares whole lines, so this pins the converted markup exactly: the terminal
    // colour became an opening and a closing tag on the same line.
    EXPECT_TRUE(contains(log, "[green]环境检查通过[/]"));
    EXPECT_TRUE(contains(log, "服务已初始化")) << "standard error is merged";
    EXPECT_TRUE(contains(log, "✓ 环境检查脚本执行成功"));

    // Steps 1, 1, 2, ..., 6, always out of 6, in the order of their opening lines.
    const Strings openings{"正在检查系统环境...",
                           "正在执行系统环境检查...",
                           "正在安装后端依赖组件...",
                           "正在更新配置文件...",
                           "正在初始化配置和启动服务...",
                           "正在检查 Corvel 服务状态...",
                           "正在初始化 Agent 和 MCP 服务..."};
    std::vector<int> opening_steps;
    // The vectors in Reports grow together, one entry for each report, so one index gives the
    // step, the total and the newest line of the same moment.
    for (std::size_t i = 0; i < reports.newest.size(); ++i) {
        if (contains(openings, reports.newest[i])) {
            opening_steps.push_back(reports.steps[i]);
            EXPECT_EQ(reports.totals[i], 6);
        }
    }
    // Seven entries for six steps, because the first two opening lines both belong to step 1. A
    // report repeated while an opening line is still the newest would show here as a repeated
    // step.
    EXPECT_EQ(opening_steps, (std::vector<int>{1, 1, 2, 3, 4, 5, 6}));

    // The template: only the domain changed; the original kept as backup.
    EXPECT_EQ(::tavik::testing::read_text(host.installer() / "resources" / "config.toml.backup"),
              template_before);
    EXPECT_EQ(::tavik::testing::read_text(host.installer() / "resources" / "config.toml"),
              "[deploy]\ndata_dir = '/var/lib/corvel'\n\n[fastapi]\ndomain = '127.0.0.1'\nport = "
              "8002\n");

    // Readiness: active at the third look, after two waits.
    EXPECT_EQ(count_containing(log, "秒后重试..."), 2);
    EXPECT_TRUE(contains(log, "Framework 服务状态: activating"));
    EXPECT_TRUE(contains(log, "✓ 后端服务已就绪"));

    // Models registered with the service, and its global choices.
    EXPECT_TRUE(contains(log, "✓ 已注册 LLM 模型: qwen-chat"));
    // A model is looked up under its own name as the id. Asking the service, not the log, shows
    // that the registration arrived there.
    json chat = standin.result(Request::get("/api/llm/config?llmId=qwen-chat"));
    EXPECT_EQ(chat["baseUrl"], standin.base_url + "/v1");
    EXPECT_EQ(chat["modelName"], "qwen-chat");
    EXPECT_EQ(chat["extraConfig"]["temperature"], 0.3);
    json embedding = standin.result(Request::get("/api/llm/config?llmId=bge-m3"));
    // The type entered in models() is "mindie", while the service is told the provider "tei". The
    // registration translates between the two names.
    EXPECT_EQ(embedding["provider"], "tei");
    json setting = standin.result(Request::get("/api/llm/setting"));
    EXPECT_EQ(setting, (json{{"functionLLM", "qwen-chat"}, {"embeddingLLM", "bge-m3"}}));

    // Tool services: units copied, templates and agent metadata written.
    EXPECT_TRUE(fs::exists(host.root() / "etc/systemd/system/tool-shell.service"));
    EXPECT_TRUE(fs::exists(host.scenario() / "tool-services-started"));
    const fs::path templates = host.data_dir() / "semantics" / "mcp" / "template";
    json shell =
        json::parse(::tavik::testing::read_text(templates / "shell_server" / "config.json"));
    EXPECT_EQ(shell["mcpServers"]["shell_server"]["timeout"], 90);
    // The written template keeps the shell_server entry. A further entry with this name must not
    // be carried into it.
    EXPECT_FALSE(shell["mcpServers"].contains("unused_second"));
    EXPECT_EQ(shell["author"], user);
    EXPECT_TRUE(fs::exists(templates / "files" / "config.json"));

    // The user's configuration: the token of the readiness probe's login and
    // the default agent survive the final writes.
    auto config = config::ConfigManager::open_existing(host.config_paths());
    // Opened anew from disk, so these checks see what was saved and not what the deployment still
    // holds in memory.
    EXPECT_EQ(config.get_corvel_url(), service.local_service_url());
    EXPECT_EQ(config.get_corvel_key(), standin::ADMIN_TOKEN);
    EXPECT_EQ(config.get_base_url(), standin.base_url + "/v1");
    EXPECT_EQ(config.get_model(), "qwen-chat");
    EXPECT_EQ(config.get_api_key(), "sk-chat");
    EXPECT_EQ(config.get_llm_chat_model(), "qwen-chat");
    const std::string app_id = config.get_default_app();
    // The id becomes a directory name in the next path. Empty, it would drop out of the path and
    // the read would look in the wrong place.
    ASSERT_FALSE(app_id.empty());
    std::string metadata = ::tavik::testing::read_text(host.data_dir() / "semantics" / "app" /
                                                       app_id / "metadata.yaml");
    EXPECT_NE(metadata.find("name: \"运维助手\""), std::string::npos) << metadata;
    // The expected text spans several lines, so it fixes the order of the two services and the
    // indentation of the YAML list as well.
    EXPECT_NE(metadata.find("mcp_service:\n  - \"shell_server\"\n  - \"files\"\n"),
              std::string::npos);
    EXPECT_NE(metadata.find("history_len: 4"), std::string::npos);
    // A default-constructed directory_iterator is the end iterator, so the distance is the number
    // of entries in the directory. One entry means that a single agent was written.
    EXPECT_EQ(std::distance(fs::directory_iterator(host.data_dir() / "semantics" / "app"),
                            fs::directory_iterator()),
              1)
        << "the agent without any tool service is skipped";

    // The global template: the same settings without the token, root-owned, 0644.
    const fs::path global = host.config_paths().global_path;
    // The keyword struct is needed because stat is also the name of the function called on the
    // next line.
    struct stat info {};
    ASSERT_EQ(::stat(global.c_str(), &info), 0);
    // The mask removes the file type from the mode and leaves the permission bits. With 0644 other
    // users can read the template but not change it.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Root-owned: as root the fake sudo ran `install -o root`; a run as an
    // ordinary user plays root, writes it directly and owns it.
    EXPECT_EQ(info.st_uid, ::geteuid());
    auto shared = config::ConfigManager::create_deployment_manager(host.config_paths());
    EXPECT_EQ(shared.get_corvel_key(), "");
    EXPECT_EQ(shared.get_api_key(), "") << "nor the chat model's key";
    EXPECT_EQ(shared.get_base_url(), standin.base_url + "/v1");
    // The same agent id as in the user's own file, so another user starting from the template gets
    // the agent this run created.
    EXPECT_EQ(shared.get_default_app(), app_id);
    EXPECT_EQ(shared.get_corvel_url(), service.local_service_url());
    EXPECT_EQ(reports.newest.back(), "✓ 全局配置模板创建成功，其他用户可正常使用");
}

// The log ends with `tail`.
void expect_log_ends_with(const Strings& log, const Strings& tail) {
    // Keeps the iterator arithmetic below inside the log. In a helper a fatal check ends the
    // helper alone; the calling test goes on.
    ASSERT_GE(log.size(), tail.size()) << ::testing::PrintToString(log);
    // Compares the last tail.size() lines as one piece. With 10 lines in the log and a tail of 2,
    // these are the entries at index 8 and 9, in that order.
    EXPECT_EQ(Strings(log.end() - static_cast<long>(tail.size()), log.end()), tail)
        << ::testing::PrintToString(log);
}

// Saving the user's file is made to fail late in the run. The deployment must still succeed, warn
// once, and leave the existing global template byte for byte as it was, because a template built
// without the user's settings would hold defaults.
TEST_F(Deployment, AUserConfigurationThatCannotBeSavedLeavesTheGlobalTemplateAlone) {
    host.install_everything();
    InstalledService standin;
    DeploymentEnvironment env = host.environment();
    env.service_port = standin.port();
    // The template would then be written directly, without the sudo commands.
    env.running_as_root = true;
    const fs::path global = host.config_paths().global_path;
    // Serves as the old template and as the other user's file. Being valid JSON, it can be read by
    // the store, so it is not the contents that make the save fail.
    const std::string earlier = R"({"backend": "corvel", "corvel": {"base_url": "http://old"}})";
    host.write(global, earlier);
    // Once the agents are written, the user's file turns into a link to
    // another user's file, which the store reads but refuses to write through.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's file";
    const fs::path user_file = host.config_paths().user_path;
    const fs::path victim = host.scenario() / "someone-elses.json";
    host.write(victim, earlier);
    // The test runs as root at this point, so any other owner makes this somebody else's file.
    ASSERT_EQ(::chown(victim.c_str(), 65534, 65534), 0);
    // The swap has to happen once. Later reports may carry the same newest line, and a second pass
    // would remove and plant the link again in the middle of the final writes.
    bool swapped = false;
    // The callback runs inside the deployment, which gives the test a hook at an exact point:
    // after the agents are written and before the user's configuration is saved.
    ProgressCallback progress = [&](const DeploymentState& state) {
        if (!swapped && !state.output_log.empty() &&
            state.output_log.back().starts_with("[bold green]智能体初始化完成")) {
            swapped = true;
            // The order matters, as create_symlink fails when something already exists at the
            // path.
            fs::remove(user_file);
            fs::create_symlink(victim, user_file);
        }
    };
    DeploymentService service(standin.io.get_executor(), env);
    ASSERT_TRUE(standin.run(service.deploy(models(standin.base_url + "/v1"), progress)));
    // Shows that the trigger line was reported. Without the swap the checks below would be judging
    // an ordinary run.
    ASSERT_TRUE(swapped);
    EXPECT_EQ(::tavik::testing::read_text(global), earlier) << "no template of defaults";
    const auto& log = service.state.output_log;
    EXPECT_EQ(count_containing(log, "⚠ 更新用户配置失败: "), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(log.back(), "⚠ 配置模板创建异常，可能影响其他用户使用");
}

// A link planted at the template's path must be refused, its target left unchanged and the reason
// logged, while the run as a whole still counts as successful.
TEST_F(Deployment, TheGlobalTemplateIsNeverWrittenThroughALink) {
    host.install_everything();
    InstalledService standin;
    DeploymentEnvironment env = host.environment();
    env.service_port = standin.port();
    env.running_as_root = true;
    const fs::path global = host.config_paths().global_path;
    host.write(host.root() / "victim", "precious\n");
    // The link can be created only once its parent directory exists.
    fs::create_directories(global.parent_path());
    fs::create_symlink(host.root() / "victim", global);
    DeploymentService service(standin.io.get_executor(), env);
    ASSERT_TRUE(standin.run(service.deploy(models(standin.base_url + "/v1"), reports.callback())));
    EXPECT_EQ(::tavik::testing::read_text(host.root() / "victim"), "precious\n");
    expect_log_ends_with(service.state.output_log,
                         {"    [red]拒绝通过符号链接写入: " + global.string() + "[/red]",
                          "⚠ 配置模板创建异常，可能影响其他用户使用"});
}

// The first script prints 25000 numbered lines and then one line of 100000 characters. The log has
// to drop old lines, say how many it dropped, and cut the long one.
TEST_F(Deployment, AScriptThatPrintsWithoutEndKeepsTheLogBounded) {
    host.install_everything();
    host.write_script(
        "1-check-env", "check_env.sh",
        "seq 1 25000 | sed 's/^/line /'\nhead -c 100000 /dev/zero | tr '\\0' x\necho\n");
    // With the next script gone the run stops in step 2, so the end of the log is known and the
    // long output lies right before it.
    fs::remove(host.installer() / "2-install-dependency" / "install_corvel.sh");
    DeploymentService service(io.get_executor(), host.environment());
    // The empty callback is deliberate: a deployment must also work when nobody listens to its
    // reports.
    EXPECT_FALSE(runtime::run_until_complete(
        io, service.deploy(models("http://127.0.0.1:9/v1"), ProgressCallback{})));
    const auto& state = service.state;
    const auto& log = state.output_log;
    // The log may pass its limit by up to 1001 entries. The notice about dropped lines, checked
    // below, is one of the entries counted here.
    EXPECT_LE(log.size(), DeploymentState::MAX_LOG_LINES + 1001);
    EXPECT_GT(state.dropped_lines, 10000u);
    // One notice at the very front carries the running total, so its number has to agree with the
    // counter in the state.
    EXPECT_EQ(log.front(),
              "[dim]（已省略较早的 " + std::to_string(state.dropped_lines) + " 行日志）[/dim]");
    EXPECT_TRUE(contains(log, "line 25000"));
    EXPECT_FALSE(contains(log, "line 1"));
    const auto long_line = std::find_if(
        log.begin(), log.end(), [](const std::string& line) { return line.starts_with("xxxx"); });
    // Fatal because the iterator is dereferenced next.
    ASSERT_NE(long_line, log.end());
    // The limit counts bytes, and each x is one byte, so the expected text is exactly that many x
    // and then the ellipsis.
    EXPECT_EQ(*long_line, std::string(DeploymentState::MAX_LOG_LINE_BYTES, 'x') + "…");
    expect_log_ends_with(
        log, {"✓ 环境检查脚本执行成功", "正在安装后端依赖组件...",
              "✗ 脚本文件不存在: " +
                  (host.installer() / "2-install-dependency" / "install_corvel.sh").string()});
}

// The backup must hold the template as shipped. If the second run copied again, it would put the
// already rewritten template over it and the original would be lost.
TEST_F(Deployment, ALaterDeploymentKeepsTheFirstBackupOfTheTemplate) {
    host.install_everything();
    // Each run stops after the template rewrite.
    fs::remove(host.installer() / "3-install-server" / "init_config.sh");
    const fs::path tpl = host.installer() / "resources" / "config.toml";
    const std::string shipped = ::tavik::testing::read_text(tpl);
    // The same object runs both deployments, so this also relies on the state being usable for a
    // second run.
    DeploymentService service(io.get_executor(), host.environment());
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_FALSE(runtime::run_until_complete(
            io, service.deploy(models("http://127.0.0.1:9/v1"), reports.callback())));
        // Step 4 is where init_config.sh is missed, which proves that the rewrite in step 3 took
        // place in this run.
        EXPECT_EQ(service.state.current_step, 4);
        EXPECT_EQ(::tavik::testing::read_text(tpl.string() + ".backup"), shipped);
    }
    EXPECT_TRUE(
        contains(service.state.output_log, "已保留最初的备份: " + tpl.string() + ".backup"));
    const Strings commands = host.commands();
    // The commands of both runs are collected together, so a single mention means that the second
    // run issued no copy.
    EXPECT_EQ(count_containing(commands, ".backup"), 1);
}

// The probe is tried three times in each case, yet its reason may appear in the log just once. A
// refused connection is expected of a service still starting and gives no reason line at all.
TEST_F(Deployment, WhyTheServiceNeverBecameReadyIsShownOnce) {
    struct Case {
        const char* what;
        std::function<void(::tavik::testing::FakeServer&)> arrange;
        // A function and not a string, because the address is known only once the server of the
        // case has its port.
        std::function<std::string(const std::string& url)> line;  // empty: none
    };
    using ::tavik::testing::Script;
    const Case cases[] = {
        {"nothing listens yet", [](::tavik::testing::FakeServer& s) { s.stop(); },
         [](const std::string&) { return std::string(); }},
        {"it accepts and never answers",
         [](::tavik::testing::FakeServer& s) {
             Script stalled = Script::json("{}");
             stalled.ending = Script::Ending::stall;
             s.on("/api/user", stalled);
         },
         [](const std::string& url) { return "连接 " + url + " 超时"; }},
        {"it fails",
         [](::tavik::testing::FakeServer& s) { s.on("/api/user", Script::json("{}", 500)); },
         [](const std::string&) { return std::string("API 连通性检查时发生错误: HTTP 500"); }},
        {"it drops the connection",
         [](::tavik::testing::FakeServer& s) {
             // The body would be a good answer, so it is the broken connection alone that has to
             // be reported.
             Script dropped = Script::json(R"({"code": 200, "result": {}})");
             dropped.ending = Script::Ending::drop;
             s.on("/api/user", dropped);
         },
         [](const std::string&) { return std::string("API 连通性检查时发生错误: "); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost fresh;
        fresh.install_everything();
        ::tavik::testing::FakeServer server;
        DeploymentEnvironment env = fresh.environment();
        // Read before arrange runs, since the first case stops the server there.
        env.service_port = server.port();
        // More than one attempt is needed to tell "shown once" from "shown each time".
        env.timings.api_attempts = 3;
        c.arrange(server);
        boost::asio::io_context loop;
        DeploymentService service(loop.get_executor(), env);
        EXPECT_FALSE(runtime::run_until_complete(
            loop, service.deploy(models("http://127.0.0.1:9/v1"), ProgressCallback{})));
        const auto& log = service.state.output_log;
        // The closing lines are the same for all four causes. What differs is the reason logged
        // earlier.
        expect_log_ends_with(log, {"✗ 后端 API 服务检查超时失败", "✗ 后端服务检查失败"});
        const std::string wanted = c.line(service.local_service_url());
        // The space in front of 超时 matters: the closing line also contains that word, but directly
        // after other text, and would otherwise be counted as a problem in each case.
        const long problems =
            count_containing(log, "API 连通性检查时发生错误") + count_containing(log, " 超时");
        if (wanted.empty()) {
            EXPECT_EQ(problems, 0) << ::testing::PrintToString(log);
        } else {
            // The total must be 1 as well as the count of the wanted line, so neither a repetition
            // nor a second, different reason goes unnoticed.
            EXPECT_EQ(problems, 1) << ::testing::PrintToString(log);
            EXPECT_EQ(count_containing(log, wanted), 1) << ::testing::PrintToString(log);
        }
    }
}

// Each case breaks one thing on an otherwise complete host and names the step in which the run has
// to stop. The common checks follow in the loop; those particular to the case are in its check
// function.
TEST_F(Deployment, AFailingStepStopsTheRunAndItsReasonIsReportedLast) {
    struct Case {
        const char* what;
        std::function<void(FakeHost&)> arrange;
        int step;
        std::function<void(const FakeHost&, const Strings& log)> check;
    };
    const Case cases[] = {
        {"a script fails after coloured output",
         [](FakeHost& h) {
             // The script does not reset the green before the line break. The expected log still
             // closes the tag on that line, so markup is balanced line by line.
             h.write_script("1-check-env", "check_env.sh",
                            "printf '\\033[0;32m检查\\n\\033[31m磁盘不足\\033[0m\\n'\nexit 3\n");
         },
         1,
         [](const FakeHost&, const Strings& log) {
             expect_log_ends_with(
                 log, {"[green]检查[/]", "[red]磁盘不足[/]", "✗ 环境检查脚本执行失败，返回码: 3"});
         }},
        {"a script is missing",
         [](FakeHost& h) {
             fs::remove(h.installer() / "2-install-dependency" / "install_corvel.sh");
         },
         2,
         [](const FakeHost& h, const Strings& log) {
             expect_log_ends_with(
                 log, {"✗ 脚本文件不存在: " +
                       (h.installer() / "2-install-dependency" / "install_corvel.sh").string()});
         }},
        {"no administrator rights", [](FakeHost& h) { h.flag("sudo-denied"); }, 1,
         [](const FakeHost&, const Strings& log) {
             // The resources are looked at before the rights, so their success line stands right
             // above the error.
             expect_log_ends_with(
                 log, {"✓ tavik-assistant-installer 资源可用", "✗ 错误: 需要管理员权限"});
         }},
        {"the template is not TOML",
         [](FakeHost& h) { h.write(h.installer() / "resources" / "config.toml", "[fastapi\n"); }, 3,
         [](const FakeHost&, const Strings& log) {
             // Compared by its beginning, because the rest is the parser's own description of the
             // error.
             EXPECT_EQ(log.back().rfind("✗ 更新配置文件失败: TOML 格式错误: ", 0), 0u)
                 << log.back();
         }},
        {"the service never becomes active",
         [](FakeHost& h) { h.answer("is-active/corvel", "inactive\n"); }, 5,
         [](const FakeHost& h, const Strings& log) {
             expect_log_ends_with(log, {"Framework 服务状态: inactive",
                                        "✗ Framework 服务状态检查超时失败", "✗ 后端服务检查失败"});
             // Five looks but four waits in the next check: there is no waiting after the last
             // attempt.
             EXPECT_EQ(count_containing(log, "检查 corvel 服务状态 ("), 5);
             EXPECT_EQ(count_containing(log, "秒后重试..."), 4);
             EXPECT_FALSE(contains(log, "等待后端服务就绪")) << "the interface is never tried";
             (void)h;
         }},
        {"one unit fails and one keeps starting",
         [](FakeHost& h) {
             // A second unit next to tool-shell, so that one can fail at once while the other
             // keeps starting. Both must be named in the final message.
             h.write(h.mcp_center() / "service" / "tool-files.service", "[Unit]\n");
             h.answer("status/tool-files", "failed (Result: exit-code)\n");
             h.answer("status/tool-shell", "activating (start)\n");
         },
         6,
         [](const FakeHost& h, const Strings& log) {
             expect_log_ends_with(
                 log, {"    [red]tool-shell 启动超时 (30秒)[/red]",
                       "[red]关键服务状态异常: tool-files, tool-shell，停止初始化[/red]",
                       "✗ Agent 初始化失败"});
             EXPECT_TRUE(contains(log, "    [red]tool-files 启动失败[/red]"));
             // Re-checks are numbered from 1 to 6. With the first look that makes the 7 status
             // commands counted below.
             for (int n = 1; n <= 6; ++n) {
                 EXPECT_TRUE(contains(log, "    [dim]tool-shell 重新检查状态... (第 " +
                                               std::to_string(n) + " 次)[/dim]"));
             }
             EXPECT_EQ(count_containing(log, "重新检查状态"), 6);
             Strings commands = h.commands();
             EXPECT_EQ(std::count(commands.begin(), commands.end(), "systemctl status tool-shell"),
                       7);
             // The agents' data is written after the units are found healthy, so a stop at this
             // point leaves no half-written directory behind.
             EXPECT_FALSE(fs::exists(h.data_dir() / "semantics")) << "nothing is written";
         }},
        {"two tool services share a server key",
         [](FakeHost& h) {
             // A second directory declaring the same inner key shell_server. The directory names
             // differ, so only the key can reveal the clash.
             h.write(h.mcp_center() / "mcp_config" / "shell2" / "config.json",
                     R"({"mcpServers": {"shell_server": {}}, "name": "命令行二"})");
         },
         6,
         [](const FakeHost& h, const Strings& log) {
             // The message names the path of an installed system, without the temporary root in
             // front of it.
             const std::string duplicate =
                 "检测到重复的 mcpServers 内部键名: shell_server。多个 MCP 配置不能共用同一个键名，"
                 "否则会发生覆盖。请修改 /usr/lib/corvel/mcp_center/mcp_config "
                 "下对应配置，使其键名唯一。";
             // The service stopped for the rewrite is started again first.
             expect_log_ends_with(
                 log, {"[red]" + duplicate + "[/red]",
                       "[yellow]智能体初始化未完成，重新启动 corvel 服务[/yellow]",
                       "[cyan]启动 corvel 服务...[/cyan]", "[green]corvel 服务已启动[/green]",
                       "[red]智能体初始化失败[/red]", "✗ Agent 初始化失败"});
             const fs::path templates = h.data_dir() / "semantics" / "mcp" / "template";
             EXPECT_TRUE(fs::exists(templates / "files" / "config.json")) << "written before stay";
             EXPECT_TRUE(fs::exists(templates / "shell_server" / "config.json"));
             Strings commands = h.commands();
             // The last three commands are the restart: a look whether the unit exists, then the
             // start as sudo line and as the command itself.
             EXPECT_EQ(Strings(commands.end() - 3, commands.end()),
                       (Strings{"systemctl list-unit-files corvel.service",
                                "sudo -n systemctl start corvel", "systemctl start corvel"}));
         }},
    };
    InstalledService standin;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost fresh;
        fresh.install_everything();
        c.arrange(fresh);
        // Belongs to the case, so that its last entry cannot come from an earlier one.
        Reports seen;
        DeploymentEnvironment env = fresh.environment();
        env.service_port = standin.port();
        DeploymentService service(standin.io.get_executor(), env);
        bool ok = standin.run(service.deploy(models("http://127.0.0.1:9/v1"), seen.callback()));
        EXPECT_FALSE(ok);
        EXPECT_FALSE(service.state.is_completed);
        EXPECT_EQ(service.state.current_step, c.step);
        const auto& log = service.state.output_log;
        // Must be fatal and come first, because the checks below take the last line of the log.
        ASSERT_FALSE(log.empty());
        c.check(fresh, log);
        // The screen takes the newest line at each report: the reason must be it.
        EXPECT_EQ(seen.newest.back(), log.back());
        // The address was set at the start; the final configuration never happened.
        auto config = config::ConfigManager::open_existing(fresh.config_paths());
        EXPECT_EQ(config.get_corvel_url(), service.local_service_url());
        // The chat model is stored with the final configuration, so an empty name here shows that
        // the run stopped before it.
        EXPECT_EQ(config.get_llm_chat_model(), "");
        EXPECT_FALSE(fs::exists(fresh.config_paths().global_path));
    }
}

// Ending the shell alone would leave its sleeping children behind. The test therefore waits for
// the whole process group to disappear, not just for the task.
TEST_F(Deployment, CancellingDuringAScriptEndsItsWholeProcessGroup) {
    host.install_everything();
    // The script stores its own process id before it prints, so the file is complete when the
    // printed line triggers the cancelling. One sleep runs in the background and one in front,
    // both long enough to outlast the test if they are not ended.
    host.write_script("2-install-dependency", "install_corvel.sh",
                      "echo $$ > \"$TAVIK_FAKE_HOST/script.pid\"\n"
                      "sleep 300 &\necho 正在下载\nsleep 300\n");
    DeploymentService service(io.get_executor(), host.environment());
    runtime::TaskSet tasks(io.get_executor());
    // The line stays the newest while the script sleeps, and reports repeat, so the flag keeps the
    // cancelling to one time.
    bool cancelled = false;
    ProgressCallback progress = [&](const DeploymentState& state) {
        if (!cancelled && !state.output_log.empty() && state.output_log.back() == "正在下载") {
            cancelled = true;
            service.cancel_deployment();
            tasks.cancel_all();
        }
    };
    // Service, configuration and callback are passed as parameters and not captured. A coroutine
    // keeps its parameters in its frame, whereas captures live in the lambda object, a temporary
    // that is gone after this statement. The service is passed by reference and must outlive the
    // task.
    tasks.spawn("deploy",
                [](DeploymentService& s, DeploymentConfig config,
                   ProgressCallback p) -> boost::asio::awaitable<void> {
                    co_await s.deploy(std::move(config), std::move(p));
                }(service, models("http://127.0.0.1:9/v1"), progress));
    // Thirty seconds are far less than the 300 the script sleeps, so finishing in time is possible
    // only through the cancelling.
    ASSERT_TRUE(runtime::run_until_complete(io, tasks.wait_all_for(std::chrono::seconds(30))));
    ASSERT_TRUE(cancelled);
    // The shell's process id serves as the group id, which holds because the script is started as
    // leader of a group of its own. std::stoi stops at the line break echo adds.
    int pgid = std::stoi(::tavik::testing::read_text(host.scenario() / "script.pid"));
    EXPECT_TRUE(::tavik::testing::wait_for_process_group_exit(pgid, std::chrono::seconds(10)));
    // The state keeps the step in which it was interrupted and is not marked as completed.
    EXPECT_EQ(service.state.current_step, 2);
    EXPECT_FALSE(service.state.is_completed);
}

// Covers the check made before a deployment: wrong system or missing rights end it without calling
// dnf, a present package needs no installation, and a missing one is installed and then looked at
// again.
TEST_F(Deployment, PreparatoryCheckInstallsTheInstallerPackageOnlyWhenMissing) {
    struct Case {
        const char* what;
        std::function<void(FakeHost&)> arrange;
        bool ok;
        Strings errors;
        bool runs_dnf;
    };
    const Case cases[] = {
        {"the package is present", [](FakeHost&) {}, true, {}, false},
        {"the package is missing and gets installed",
         [](FakeHost& h) {
             // The present package is removed and a full copy laid out as payload, which the fake
             // dnf is to put in the installer's place.
             fs::remove_all(h.installer());
             h.install_installer_package(h.scenario() / "dnf-payload");
             h.flag("dnf-target", h.installer().string());
         },
         true,
         {},
         true},
        {"the package cannot be installed",
         [](FakeHost& h) {
             fs::remove_all(h.installer());
             h.flag("dnf-status", "1");
         },
         false,
         {"安装 tavik-assistant-installer 失败", "安装输出:",
          "Last metadata expiration check: 0:01:00 ago.", "Installing: tavik-assistant-installer",
          "Error: Unable to find a match: tavik-assistant-installer"},
         true},
        {"installed but still incomplete",
         [](FakeHost& h) {
             fs::remove_all(h.installer());
             // The payload is an empty directory: dnf reports success, but the resources are still
             // missing. This is why the check has to look again after installing.
             fs::create_directories(h.scenario() / "dnf-payload");
             h.flag("dnf-target", h.installer().string());
         },
         false,
         {"tavik-assistant-installer 安装后资源文件仍然缺失"},
         true},
        {"not the supported system",
         [](FakeHost& h) { h.write(h.paths().os_release, "ID=debian\n"); },
         false,
         {"仅支持 Orvane 操作系统"},
         false},
        {"no administrator rights",
         [](FakeHost& h) { h.flag("sudo-denied"); },
         false,
         {"需要管理员权限，请确保可以使用 sudo"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost fresh;
        fresh.install_everything();
        c.arrange(fresh);
        Reports seen;
        boost::asio::io_context loop;
        DeploymentService service(loop.get_executor(), fresh.environment());
        auto [ok, errors] = runtime::run_until_complete(
            loop, service.check_and_install_dependencies(seen.callback()));
        EXPECT_EQ(ok, c.ok);
        // The whole list is compared. For a failed installation this includes the output of dnf
        // line by line, after its two headings.
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(contains(fresh.commands(), "sudo -n dnf install -y tavik-assistant-installer"),
                  c.runs_dnf);
        // Reports are checked just for the case where the installation succeeds. Output of dnf
        // then reaches the screen with a prefix in front.
        if (c.runs_dnf && c.ok) {
            EXPECT_TRUE(contains(seen.newest, "安装: Complete!"));
            EXPECT_EQ(seen.newest.back(), "✓ 部署环境依赖检查完成");
        }
        EXPECT_TRUE(service.state.output_log.empty()) << "the check keeps a state of its own";
    }
}

TEST_F(Deployment, ASilentScriptStillCausesReports) {
    host.install_everything();
    // At one report every 50 ms, 0.6 seconds leave room for about 12. The check asks for 6, so a
    // slow machine does not fail it.
    host.write_script("2-install-dependency", "install_corvel.sh", "sleep 0.6\n");
    fs::remove(host.installer() / "3-install-server" / "init_config.sh");
    DeploymentService service(io.get_executor(), host.environment());
    // The return value is not looked at, as the run must fail at the script removed above. Step 4
    // at the end shows that it got past the silent one.
    runtime::run_until_complete(
        io, service.deploy(models("http://127.0.0.1:9/v1"), reports.callback()));
    // The heartbeat (every 50 ms here) repeats the state while nothing is printed.
    EXPECT_GE(std::count(reports.newest.begin(), reports.newest.end(), "正在安装后端依赖组件..."),
              6);
    EXPECT_EQ(service.state.current_step, 4);
}

TEST_F(Deployment, ModelRegistrationVariesWithTheEntriesAndNeverFailsTheRun) {
    struct Case {
        const char* what;
        std::function<void(DeploymentConfig&)> change;
        bool administrator;
        std::function<void(InstalledService&, const Strings& log)> check;
    };
    const Case cases[] = {
        {"no embedding model", [](DeploymentConfig& c) { c.embedding = EmbeddingConfig{}; }, true,
         [](InstalledService& s, const Strings& log) {
             // Only the function model is set; the service's earlier embedding choice stays.
             EXPECT_EQ(s.result(Request::get("/api/llm/setting")),
                       (json{{"functionLLM", "qwen-chat"}, {"embeddingLLM", "standin-embed"}}));
             EXPECT_EQ(count_containing(log, "已注册 Embedding"), 0);
         }},
        {"a chat model without a name", [](DeploymentConfig& c) { c.llm.model = ""; }, true,
         [](InstalledService& s, const Strings&) {
             // An empty name cannot serve as an id, so "default-llm" takes its place, while the
             // model name sent to the service stays empty.
             json chat = s.result(Request::get("/api/llm/config?llmId=default-llm"));
             EXPECT_EQ(chat["modelName"], "");
             EXPECT_EQ(s.result(Request::get("/api/llm/setting"))["functionLLM"], "default-llm");
         }},
        {"a user the service does not take for its administrator", [](DeploymentConfig&) {}, false,
         [](InstalledService& s, const Strings& log) {
             EXPECT_TRUE(contains(log, "⚠ 当前用户非管理员，跳过模型注册"));
             // send is used instead of result because the status itself is the answer: 404 means
             // that no such model was registered.
             auto response = s.send(standin::StandinProcess::with_token(
                 Request::get("/api/llm/config?llmId=qwen-chat")));
             EXPECT_EQ(response.status, 404);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost fresh;
        fresh.install_everything();
        InstalledService standin(c.administrator ? vorla::local_user_name().value_or("root")
                                                 : "somebody-else");
        DeploymentEnvironment env = fresh.environment();
        env.service_port = standin.port();
        env.running_as_root = true;
        DeploymentService service(standin.io.get_executor(), env);
        DeploymentConfig config = models(standin.base_url + "/v1");
        // Changes a complete set of entries, so each case differs from the ordinary run in one
        // point.
        c.change(config);
        // The configuration is passed as a copy because its model name is needed again for the
        // last check.
        ASSERT_TRUE(standin.run(service.deploy(config, reports.callback())))
            << ::testing::PrintToString(service.state.output_log);
        c.check(standin, service.state.output_log);
        auto user = config::ConfigManager::open_existing(fresh.config_paths());
        // Also holds for the case without registration: the user's own file names the chat model
        // whether or not the service took it.
        EXPECT_EQ(user.get_llm_chat_model(),
                  config.llm.model.empty() ? "default-llm" : "qwen-chat");
    }
}

TEST_F(Deployment, EndpointChecksOfTheEnteredModels) {
    InstalledService standin;
    DeploymentConfig config;
    config.embedding.type = "openai";
    auto blank_chat = standin.run(config.validate_llm_connectivity());
    EXPECT_FALSE(blank_chat.valid);
    EXPECT_EQ(blank_chat.message, "LLM API 端点不能为空");
    // No details are given for a blank endpoint, so a caller has to test for null before reading
    // fields from them.
    EXPECT_TRUE(blank_chat.details.is_null());
    // With a model named and the type set, the endpoint is the one thing still blank, so the
    // message has to be about it.
    config.embedding.model = "standin-embed";
    auto blank_embedding = standin.run(config.validate_embedding_connectivity());
    EXPECT_FALSE(blank_embedding.valid);
    EXPECT_EQ(blank_embedding.message, "Embedding API 端点不能为空");

    config.llm.endpoint = standin.base_url + "/v1";
    config.llm.model = "standin-chat";
    auto chat = standin.run(config.validate_llm_connectivity());
    EXPECT_TRUE(chat.valid) << chat.message;
    // Just the presence of the fields is asked for, since their values depend on what the endpoint
    // can do.
    EXPECT_TRUE(chat.details.contains("supports_function_call"));
    EXPECT_TRUE(chat.details.contains("detected_function_call_type"));

    // The kind of server found is kept for the registration.
    config.embedding.type = "";
    config.embedding.endpoint = standin.base_url + "/v1";
    auto embedding = standin.run(config.validate_embedding_connectivity());
    EXPECT_TRUE(embedding.valid) << embedding.message;
    // The check changes the configuration it is called on: the type was blank before and now
    // equals the one found.
    EXPECT_EQ(config.embedding.type, embedding.details["type"].get<std::string>());
    // Either kind is accepted, so the test does not depend on which of the two request forms is
    // tried first.
    EXPECT_TRUE(embedding.details["type"] == "openai" || embedding.details["type"] == "mindie");
    EXPECT_GT(embedding.details["dimension"].get<int>(), 0);
}

}  // namespace
}  // namespace tavik::deployment
