// The agent step on a fake host: what it writes into the service's data
// directory, with which rights, and how it leaves the service when it fails.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>

#include "deployment/agent.hpp"
#include "engine_fixture.hpp"
#include "runtime/event_loop.hpp"

namespace tavik::deployment {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using ::tavik::testing::mode_of;

// The fixture's host lives through a whole test, so calling initialise() twice acts as a retry on
// the same data directory. The expected log lines are Chinese, which is why it builds on
// ChineseTest. The table tests use a new host for each case and share only io.
class AgentStep : public ChineseTest {
  protected:
    void SetUp() override {
        ChineseTest::SetUp();
        host.install_everything();
    }

    // One run of the step, as the deployment's last step makes it.
    AgentInitStatus initialise() {
        // Starts from an empty state, so output_log holds the lines of the latest run only.
        state = DeploymentState{};
        AgentManager agents(io.get_executor(), host.environment(),
                            HostCommands(host.environment().timings));
        ProgressCallback none;
        // Runs the loop until the step has finished. The step works with the manager and the
        // callback on this stack frame, so it must not outlive the call.
        return runtime::run_until_complete(io, agents.initialize_agents(state, none));
    }

    fs::path templates() const { return host.data_dir() / "semantics" / "mcp" / "template"; }
    fs::path agents() const { return host.data_dir() / "semantics" / "app"; }
    // The order of a directory iteration is unspecified, so sort the result before comparing more
    // than one entry. It throws if the step has not created the directory.
    std::vector<fs::path> agent_directories() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(agents()))
            found.push_back(entry.path());
        return found;
    }

    FakeHost host;
    boost::asio::io_context io;
    DeploymentState state;
};

TEST_F(AgentStep, AServerKeyThatIsNoPlainNameIsRefusedAndTheOthersAreWritten) {
    // Each key would lead somewhere else when joined to the template directory. Four steps up pass
    // mcp, semantics and the data directory and end beside the latter, ".." ends in mcp, and "a/b"
    // makes a nested directory. The three checks below look in these places in the same order.
    for (const char* key : {"../../../../escaped", "..", "a/b"}) {
        SCOPED_TRACE(key);
        const std::string config = R"({"mcpServers": {")" + std::string(key) +
                                   R"(": {"url": "http://127.0.0.1:1/sse"}}, "name": "外来"})";
        // Each round overwrites the same file, so just one bad key is present at a time.
        host.write(host.mcp_center() / "mcp_config" / "a-outsider" / "config.json", config);
        // A refused key costs only its own service: the step as a whole still succeeds.
        ASSERT_EQ(initialise(), AgentInitStatus::SUCCESS);
        EXPECT_FALSE(fs::exists(host.root() / "srv" / "escaped"));
        EXPECT_FALSE(fs::exists(templates().parent_path() / "config.json"));
        EXPECT_FALSE(fs::exists(templates() / "a"));
        EXPECT_TRUE(contains(state.output_log, "    [red]外来 的 MCP ID 不能用作目录名: " +
                                                   std::string(key) + "[/red]"))
            << ::testing::PrintToString(state.output_log);
        // A template directory is named after the server key, here shell_server, and not after the
        // source folder, which is shell.
        EXPECT_TRUE(fs::exists(templates() / "shell_server" / "config.json"));
        EXPECT_TRUE(fs::exists(templates() / "files" / "config.json"));
    }
}

TEST_F(AgentStep, FilesAreOnlyAsReadableAsTheirSources) {
    const fs::path configs = host.mcp_center() / "mcp_config";
    // Sets three different modes, so that each written file shows which source its rights follow.
    fs::permissions(configs / "shell" / "config.json", fs::perms(0600));
    fs::permissions(configs / "files" / "config.json", fs::perms(0644));
    fs::permissions(configs / "mcp_to_app_config.toml", fs::perms(0640));
    ASSERT_EQ(initialise(), AgentInitStatus::SUCCESS);
    EXPECT_EQ(mode_of(templates() / "shell_server" / "config.json"), 0600u);
    EXPECT_EQ(mode_of(templates() / "files" / "config.json"), 0644u);
    const auto written = agent_directories();
    // Must stop the test on failure, because front() on an empty vector is undefined.
    ASSERT_EQ(written.size(), 1u);
    // The rights follow mcp_to_app_config.toml: its 0640 becomes 0600, so the group's read bit
    // alone is not carried over.
    EXPECT_EQ(mode_of(written.front() / "metadata.yaml"), 0600u);

    // Only this source changes while shell/config.json stays 0600, yet the metadata becomes 0644.
    // The reuse of written.front() relies on a second run keeping the agent's directory name.
    fs::permissions(configs / "mcp_to_app_config.toml", fs::perms(0644));
    ASSERT_EQ(initialise(), AgentInitStatus::SUCCESS);
    EXPECT_EQ(mode_of(written.front() / "metadata.yaml"), 0644u);
}

TEST_F(AgentStep, ARetryReplacesTheAgentsOfTheEarlierRun) {
    ASSERT_EQ(initialise(), AgentInitStatus::SUCCESS);
    const auto first = agent_directories();
    ASSERT_EQ(first.size(), 1u);
    // An agent the service's users made themselves is no business of ours.
    host.write(agents() / "made-by-hand" / "metadata.yaml", "name: \"运维助手\"\n");

    ASSERT_EQ(initialise(), AgentInitStatus::SUCCESS);
    auto second = agent_directories();
    std::sort(second.begin(), second.end());
    // The count stays at one generated agent plus the handmade one. The expected order relies on
    // the generated name sorting before "made-by-hand".
    EXPECT_EQ(second, (std::vector<fs::path>{first.front(), agents() / "made-by-hand"}));
    auto config = config::ConfigManager::open_existing(host.config_paths());
    EXPECT_EQ(config.get_default_app(), first.front().filename().string())
        << "the default agent keeps its id";
}

TEST_F(AgentStep, AUnitFileThatCannotBeLookedAtIsReportedAndTheNextOneInstalled) {
    const fs::path loop = host.mcp_center() / "service" / "a-loop.service";
    // A link to itself cannot be resolved, so any call that follows it fails with an error instead
    // of reporting a missing file.
    fs::create_symlink(loop, loop);
    initialise();
    const auto& log = state.output_log;
    const auto failed =
        std::find(log.begin(), log.end(), "    [red]安装 " + loop.string() + " 时发生异常[/red]");
    ASSERT_NE(failed, log.end()) << ::testing::PrintToString(log);
    // Searches from the failure onwards, which proves that the next unit was installed after the
    // error and not before it.
    EXPECT_NE(std::find(failed, log.end(), "    [green]tool-shell.service 复制成功[/green]"),
              log.end());
    EXPECT_TRUE(fs::exists(host.paths().systemd_units / "tool-shell.service"));
    // symlink_status does not follow links, so a copied looping link would be noticed here, where
    // a plain exists() would throw.
    EXPECT_FALSE(fs::exists(fs::symlink_status(host.paths().systemd_units / "a-loop.service")));
}

// The service's account owns its data directory, and could plant links
// there to make a deployment run as root overwrite any file.
TEST_F(AgentStep, NothingIsWrittenThroughAPlantedLink) {
    struct Case {
        const char* what;
        std::function<fs::path(FakeHost&)> plant;  // returns where the link is
        AgentInitStatus status;
    };
    // The status depends on what the link blocks. One refused template or unit file leaves the
    // rest of the step to succeed, but without the agent directory no agent can be written, so
    // that case fails.
    const Case cases[] = {
        {"a tool-service template",
         [](FakeHost& h) {
             const fs::path link =
                 h.data_dir() / AgentManager::template_below() / "shell_server" / "config.json";
             fs::create_directories(link.parent_path());
             fs::create_symlink(h.root() / "victim", link);
             return link;
         },
         AgentInitStatus::SUCCESS},
        {"the agent directory",
         [](FakeHost& h) {
             const fs::path link = h.data_dir() / AgentManager::app_below();
             fs::create_directories(link.parent_path());
             fs::create_directory_symlink(h.root() / "victim-dir", link);
             return link;
         },
         AgentInitStatus::FAILED},
        {"a unit file",
         [](FakeHost& h) {
             const fs::path link = h.paths().systemd_units / "tool-shell.service";
             fs::create_symlink(h.root() / "victim", link);
             return link;
         },
         AgentInitStatus::SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost fresh;
        fresh.install_everything();
        // Both targets exist before the link is planted, so a write through it would really land
        // and show up in the checks below.
        fresh.write(fresh.root() / "victim", "precious\n");
        fs::create_directories(fresh.root() / "victim-dir");
        const fs::path link = c.plant(fresh);
        DeploymentState run_state;
        AgentManager manager(io.get_executor(), fresh.environment(),
                             HostCommands(fresh.environment().timings));
        ProgressCallback none;
        EXPECT_EQ(runtime::run_until_complete(io, manager.initialize_agents(run_state, none)),
                  c.status);
        EXPECT_EQ(::tavik::testing::read_text(fresh.root() / "victim"), "precious\n");
        EXPECT_TRUE(fs::is_empty(fresh.root() / "victim-dir"));
        // The message has to name the link itself and not its target, as that is the path to look
        // at on the host.
        EXPECT_TRUE(contains(run_state.output_log,
                             "    [red]拒绝通过符号链接写入: " + link.string() + "[/red]"))
            << ::testing::PrintToString(run_state.output_log);
    }
}

TEST_F(AgentStep, AFailureNeverLeavesTheServiceStopped) {
    struct Case {
        const char* what;
        std::function<void(FakeHost&)> arrange;
        // The tail of the host's recorded commands, oldest first. What comes last shows the state
        // in which the service was left.
        Strings last_commands;
    };
    const Case cases[] = {
        {"the data directory cannot take files: the service is never stopped",
         [](FakeHost& h) {
             // A file blocks the agent directory, and this is found before any stop, so the record
             // ends with the queries about tool-shell.
             h.write(h.data_dir() / "semantics" / "app", "a file where a directory belongs\n");
         },
         {"systemctl is-active tool-shell", "systemctl status tool-shell"}},
        {"a duplicate server key after the stop: the service is started again",
         [](FakeHost& h) {
             // The key shell_server is already used by the shell folder. The clash comes to light
             // only after the stop, so the tail must run from stop to start. A call through sudo
             // is recorded twice, with the prefix and without.
             h.write(h.mcp_center() / "mcp_config" / "shell2" / "config.json",
                     R"({"mcpServers": {"shell_server": {}}, "name": "命令行二"})");
         },
         {"sudo -n systemctl stop corvel", "systemctl stop corvel",
          "systemctl list-unit-files corvel.service", "sudo -n systemctl start corvel",
          "systemctl start corvel"}},
        {"no template written after the stop: the service is started again",
         [](FakeHost& h) {
             // Without these two folders no template is left to write, which is a failure, unlike
             // a single refused one.
             fs::remove_all(h.mcp_center() / "mcp_config" / "shell");
             fs::remove_all(h.mcp_center() / "mcp_config" / "files");
         },
         {"sudo -n systemctl stop corvel", "systemctl stop corvel",
          "systemctl list-unit-files corvel.service", "sudo -n systemctl start corvel",
          "systemctl start corvel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost fresh;
        fresh.install_everything();
        c.arrange(fresh);
        DeploymentState run_state;
        AgentManager manager(io.get_executor(), fresh.environment(),
                             HostCommands(fresh.environment().timings));
        ProgressCallback none;
        EXPECT_EQ(runtime::run_until_complete(io, manager.initialize_agents(run_state, none)),
                  AgentInitStatus::FAILED);
        const Strings commands = fresh.commands();
        // Guards the iterator arithmetic below: with fewer commands than expected, the start would
        // lie before begin(), which is undefined.
        ASSERT_GE(commands.size(), c.last_commands.size());
        EXPECT_EQ(
            Strings(commands.end() - static_cast<long>(c.last_commands.size()), commands.end()),
            c.last_commands)
            << ::testing::PrintToString(run_state.output_log);
    }
}

}  // namespace
}  // namespace tavik::deployment
