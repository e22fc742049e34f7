/*
 * Builds the temporary host on disk and reads back what was done to it. The constructor points
 * PATH and TAVIK_FAKE_HOST at the fakes and the scenario directory, and a test then lays out
 * files, answers and flags through write(). The code under test gets its paths from environment(),
 * and commands() afterwards returns the log kept in the scenario directory.
 */
#include "fake_host.hpp"

#include <cstdlib>
#include <fstream>

namespace tavik::deployment::testing {

namespace {

std::string path_with_fakes() {
    const char* path = std::getenv("PATH");
    // The fakes' directory comes first so that a lookup by bare name finds them before the real
    // tools; the rest of PATH stays, since the scripts still need ordinary commands.
    return std::string(TAVIK_FAKE_HOST_BIN) + ":" + (path ? path : "/usr/bin:/bin");
}

}  // namespace

// Both variables stay set for the object's lifetime. temp_ is declared before scenario_env_, and
// must remain so, because its path is used to initialise that member.
FakeHost::FakeHost()
    : path_("PATH", path_with_fakes()),
      scenario_env_("TAVIK_FAKE_HOST", (temp_.path() / "scenario").string()) {
    fs::create_directories(scenario());
    fs::create_directories(root());
}

// Returns a separate value, so a test can alter a timing before it builds the service. Timings not
// assigned here keep their defaults.
DeploymentEnvironment FakeHost::environment() const {
    DeploymentEnvironment env;
    env.host = paths();
    env.config = config_paths();
    // Short waits: a test must not sleep for the real minutes.
    env.timings.heartbeat = std::chrono::milliseconds(50);
    env.timings.after_stop = std::chrono::milliseconds(1);
    env.timings.status_retry = std::chrono::milliseconds(10);
    env.timings.api_retry = std::chrono::milliseconds(50);
    env.timings.api_probe_timeout = std::chrono::milliseconds(300);
    env.timings.unit_check_delay = std::chrono::milliseconds(1);
    env.timings.unit_recheck = std::chrono::milliseconds(10);
    env.timings.corvel_start_settle = std::chrono::milliseconds(1);
    env.timings.command_timeout = std::chrono::seconds(30);
    return env;
}

config::ConfigPaths FakeHost::config_paths() const {
    return config::ConfigPaths::under(root() / "etc" / "tavik-assistant", root() / "home");
}

void FakeHost::write(const fs::path& path, const std::string& content) const {
    fs::create_directories(path.parent_path());
    ::tavik::testing::write_text(path, content);
}

// A slash in the name makes a subdirectory: "is-active/corvel" becomes the file corvel in
// scenario/is-active.
void FakeHost::answer(const std::string& name, const std::string& lines) const {
    write(scenario() / name, lines);
}

void FakeHost::flag(const std::string& name, const std::string& content) const {
    write(scenario() / name, content);
}

// The base is a parameter so that a test can also place the package outside the installer path, as
// a payload for the fake dnf.
void FakeHost::install_installer_package(const fs::path& base) const {
    write(base / "deploy", "#!/bin/bash\nexit 99\n");
    write(base / "resources" / "config.toml",
          "# the service's template\n[fastapi]\ndomain = \"0.0.0.0\"\nport = 8002\n\n[deploy]\n"
          "data_dir = \"/var/lib/corvel\"\n");
}

void FakeHost::write_script(const std::string& directory, const std::string& file,
                            const std::string& body) const {
    write(installer() / directory / file, "#!/bin/bash\n" + body);
}

void FakeHost::install_everything() {
    write(paths().os_release, "NAME=\"Orvane OS\"\nID=orvane\n");
    install_installer_package(installer());
    // The output carries colour codes, and the script records its working directory in the
    // scenario so that a test can check where it ran.
    write_script("1-check-env", "check_env.sh",
                 "printf '\\033[32m环境检查通过\\033[0m\\n'\npwd > \"$TAVIK_FAKE_HOST/cwd\"\n");
    write_script("2-install-dependency", "install_corvel.sh", "echo 依赖已安装\n");
    // This one writes to stderr, unlike the other two scripts.
    write_script("3-install-server", "init_config.sh", "echo 服务已初始化 >&2\n");

    write(paths().corvel_config, "[deploy]\ndata_dir = \"" + data_dir().string() + "\"\n");

    const fs::path centre = mcp_center();
    write(centre / "mcp_config" / "shell" / "config.json", R"({
        "mcpServers": {"shell_server": {"url": "http://127.0.0.1:12555/sse", "timeout": "90"},
                       "unused_second": {}},
        "name": "命令行", "description": "运行命令", "overview": "命令行工具"})");
    // The single-server form: it has no server name, so the directory name "files" serves as one.
    write(centre / "mcp_config" / "files" / "config.json",
          R"({"config": {"url": "http://127.0.0.1:12556/sse"}, "name": "文件"})");
    // No directory exists for "missing" or "gone": the first agent has no usable service at all,
    // the second has two usable ones and one that is absent.
    write(centre / "mcp_config" / "mcp_to_app_config.toml", R"toml(
[[applications]]
name = "无服务"
mcpPath = ["missing"]

[[applications]]
name = "运维助手"
description = "日常运维"
mcpPath = ["shell", "files", "gone"]
published = "yes"
historyLen = 4
)toml");
    write(centre / "run.sh", "touch \"$TAVIK_FAKE_HOST/tool-services-started\"\n");
    write(centre / "service" / "tool-shell.service", "[Unit]\nDescription=shell tools\n");
    write(centre / "service" / "README", "not a unit\n");

    fs::create_directories(paths().systemd_units);
    answer("is-active/corvel", "active\n");
    answer("status/tool-shell", "active (running) since today\n");
    flag("corvel-installed");
}

std::vector<std::string> FakeHost::commands() const {
    std::vector<std::string> lines;
    std::ifstream log(scenario() / "commands.log");
    const std::string root_text = root().string();
    for (std::string line; std::getline(log, line);) {
        // Searches from the start after each replacement and ends because "ROOT" cannot contain
        // the root path. A line with /tmp/x/root/etc becomes ROOT/etc, which keeps expectations
        // independent of the temporary directory's name; scenario paths lie beside the root and
        // stay as they are.
        for (auto at = line.find(root_text); at != std::string::npos; at = line.find(root_text)) {
            line.replace(at, root_text.size(), "ROOT");
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace tavik::deployment::testing
