// The systemd side of agent initialisation: the tool services' units, their
// start script, and the service's own unit around the rewrite of its data.

#include <algorithm>
#include <cctype>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "deployment/agent.hpp"
#include "deployment/host_files.hpp"
#include "i18n/manager.hpp"
#include "runtime/task_set.hpp"
#include "sys/text.hpp"

namespace tavik::deployment {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Seven checks with six waits between them: about 30 seconds for a unit
// that keeps starting.
constexpr int LAST_UNIT_ATTEMPT = 6;
// The start script's last lines explain its failure in the program's log.
constexpr std::size_t START_SCRIPT_TAIL = 200;

asio::awaitable<void> pause(DeploymentTimings::Duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

std::string unit_name(const fs::path& file) {
    return file.stem().string();
}

std::string trimmed(const std::string& text) {
    return std::string(sys::trim(text));
}

}  // namespace

std::optional<std::vector<fs::path>> AgentManager::list_unit_files(const std::string& operation) {
    std::error_code error;
    if (!fs::is_directory(unit_dir(), error)) {
        report(_("[yellow]服务配置目录不存在: {dir}，跳过{operation}[/yellow]",
                 {{"dir", unit_dir().string()}, {"operation", operation}}));
        return std::nullopt;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(unit_dir())) {
        if (entry.path().extension() == ".service")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        report(
            _("[yellow]未找到服务配置文件，跳过{operation}[/yellow]", {{"operation", operation}}));
        return std::nullopt;
    }
    return files;
}

asio::awaitable<bool> AgentManager::install_service_files() {
    report(_("[cyan]安装 systemd 服务文件...[/cyan]"));
    auto files = list_unit_files(_("服务文件安装"));
    if (!files)
        co_return true;
    std::size_t copied = 0;
    for (const auto& file : *files) {
        try {
            const bool installed = co_await install_service_file(file);
            copied += installed ? 1 : 0;
        } catch (const std::exception& e) {
            if (runtime::is_cancellation(std::current_exception()))
                throw;
            logger_->error("安装 {} 时发生异常: {}", file.string(), e.what());
            report(_("    [red]安装 {file} 时发生异常[/red]", {{"file", file.string()}}));
        }
    }
    if (copied > 0) {
        if (!co_await reload_systemd())
            co_return false;
        report(_("[green]成功安装 {count} 个服务文件[/green]", {{"count", copied}}));
    }
    co_return true;
}

asio::awaitable<bool> AgentManager::install_service_file(const fs::path& file) {
    const std::string name = file.filename().string();
    report(_("  [blue]复制服务文件: {name}[/blue]", {{"name", name}}));
    // Only a regular file goes into the unit directory, and one that cannot
    // even be looked at (a link loop) is no unit at all.
    if (!fs::is_regular_file(fs::status(file)))
        throw std::runtime_error("not a regular file: " + file.string());
    // cp writes through a link at its target: one planted there would put
    // the unit into whatever file it points at.
    const fs::path target = env_.host.systemd_units / name;
    if (is_symbolic_link(target)) {
        logger_->error("{} 是符号链接，不复制服务文件", target.string());
        report("    [red]" + std::string(PlantedLinkError(target).what()) + "[/red]");
        co_return false;
    }
    std::vector<std::string> argv{"sudo", "-n", "cp", file.string(), target.string()};
    bool started = true;
    CommandResult result;
    try {
        result = co_await commands_.run(std::move(argv));
    } catch (const HostCommandError& e) {
        logger_->error("复制 {} 时发生异常: {}", name, e.what());
        started = false;
    }
    if (!started) {
        report(_("    [red]复制 {name} 时发生异常[/red]", {{"name", name}}));
        co_return false;
    }
    if (!result.ok()) {
        report(_("    [red]{name} 复制失败: {error}[/red]",
                 {{"name", name}, {"error", trimmed(result.err)}}));
        co_return false;
    }
    report(_("    [green]{name} 复制成功[/green]", {{"name", name}}));
    co_return true;
}

asio::awaitable<bool> AgentManager::reload_systemd() {
    report(_("[cyan]重新加载 systemd 配置...[/cyan]"));
    std::optional<CommandResult> result;
    try {
        std::vector<std::string> argv{"sudo", "-n", "systemctl", "daemon-reload"};
        result = co_await commands_.run(std::move(argv));
    } catch (const HostCommandError& e) {
        logger_->error("重新加载 systemd 配置时发生异常: {}", e.what());
    }
    if (!result) {
        report(_("[red]重新加载 systemd 配置时发生异常[/red]"));
        co_return false;
    }
    if (!result->ok()) {
        report(
            _("[red]systemd 配置重新加载失败: {error}[/red]", {{"error", trimmed(result->err)}}));
        co_return false;
    }
    report(_("[green]systemd 配置重新加载成功[/green]"));
    co_return true;
}

asio::awaitable<bool> AgentManager::start_mcp_servers() {
    report(_("[cyan]启动 MCP Server 进程...[/cyan]"));
    const fs::path script = start_script();
    std::error_code error;
    if (!fs::exists(script, error)) {
        report(_("[red]MCP 启动脚本不存在: {path}[/red]", {{"path", script.string()}}));
        co_return false;
    }
    co_await stop_running_units();
    report(_("  [blue]执行命令: {cmd}[/blue]", {{"cmd", "bash " + script.string()}}));
    std::optional<int> status;
    OutputTail output(START_SCRIPT_TAIL);
    try {
        runtime::ProcessOptions options = host_process_options();
        options.merge_stderr = true;
        std::vector<std::string> argv{"bash", script.string()};
        auto process = runtime::ChildProcess::start(executor_, argv, options);
        OutputLineHandler keep = [&](const std::string& line) { output.add(line); };
        auto streamed = stream_lines(process, keep);
        status = co_await commands_.to_completion(std::move(streamed));
    } catch (const runtime::ProcessStartError& e) {
        logger_->error("执行 MCP Server 启动脚本失败: {}", e.what());
    }
    if (!status) {
        report("[red]" + _("执行 MCP Server 启动脚本失败") + "[/red]");
        co_return false;
    }
    if (*status != 0) {
        report(_("[red]MCP Server 启动脚本执行失败 (返回码: {code})[/red]", {{"code", *status}}));
        std::string text;
        for (const auto& line : output.lines())
            text += line + "\n";
        logger_->error("MCP Server 启动脚本输出:\n{}", text);
        co_return false;
    }
    report(_("[green]MCP Server 启动脚本执行成功[/green]"));
    co_return true;
}

asio::awaitable<void> AgentManager::stop_running_units() {
    std::error_code error;
    if (!fs::is_directory(unit_dir(), error))
        co_return;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(unit_dir(), error)) {
        if (entry.path().extension() == ".service")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string unit = unit_name(file);
        try {
            auto active = co_await commands_.is_active(unit);
            if (active.out == "active") {
                std::vector<std::string> argv{"sudo", "-n", "systemctl", "stop", unit};
                co_await commands_.run(std::move(argv));
            }
        } catch (const HostCommandError& e) {
            logger_->debug("停止旧的 MCP 服务 {} 时出错: {}", unit, e.what());
        }
    }
}

asio::awaitable<bool> AgentManager::verify_mcp_services() {
    report(_("[cyan]验证 MCP Server 服务状态...[/cyan]"));
    auto files = list_unit_files(_("服务验证"));
    if (!files)
        co_return true;
    std::vector<std::string> failed;
    for (const auto& file : *files) {
        const std::string unit = unit_name(file);
        bool healthy = false;
        try {
            healthy = co_await check_unit(unit);
        } catch (const std::exception& e) {
            if (runtime::is_cancellation(std::current_exception()))
                throw;
            logger_->error("验证 {} 时发生异常: {}", unit, e.what());
            report(_("    [red]验证 {file} 时发生异常[/red]", {{"file", unit}}));
        }
        if (!healthy)
            failed.push_back(unit);
    }
    if (!failed.empty()) {
        report(_("[red]关键服务状态异常: {services}，停止初始化[/red]",
                 {{"services", join_names(failed)}}));
        co_return false;
    }
    report(_("[green]MCP Server 服务验证完成[/green]"));
    co_return true;
}

asio::awaitable<bool> AgentManager::check_unit(const std::string& unit) {
    for (int attempt = 0;; ++attempt) {
        co_await pause(env_.timings.unit_check_delay);
        if (attempt > LAST_UNIT_ATTEMPT) {
            report(_("    [red]{name} 启动超时 (30秒)[/red]", {{"name", unit}}));
            co_return false;
        }
        if (attempt == 0) {
            report(_("  [magenta]检查服务状态: {name}[/magenta]", {{"name", unit}}));
        } else {
            report(_("    [dim]{name} 重新检查状态... (第 {count} 次)[/dim]",
                     {{"name", unit}, {"count", attempt}}));
        }
        std::optional<CommandResult> result;
        try {
            std::vector<std::string> argv{"systemctl", "status", unit};
            result = co_await commands_.run(std::move(argv));
        } catch (const HostCommandError& e) {
            logger_->error("检查 {} 状态失败: {}", unit, e.what());
        }
        if (!result) {
            report(_("    [red]检查 {name} 状态失败[/red]", {{"name", unit}}));
            co_return false;
        }
        const std::string output = sys::ascii_lower(result->out);
        if (result->ok() && output.find("active (running)") != std::string::npos) {
            report(_("    [green]{name} 运行正常[/green]", {{"name", unit}}));
            co_return true;
        }
        if (output.find("failed") != std::string::npos ||
            output.find("code=exited") != std::string::npos) {
            report(_("    [red]{name} 启动失败[/red]", {{"name", unit}}));
            logger_->error("{} 状态输出:\n{}", unit, result->out);
            co_return false;
        }
        if (output.find("activating") == std::string::npos) {
            report(_("    [red]{name} 状态异常[/red]", {{"name", unit}}));
            logger_->error("{} 状态输出:\n{}", unit, result->out);
            co_return false;
        }
        co_await pause(env_.timings.unit_recheck);
    }
}

asio::awaitable<bool> AgentManager::corvel_installed() {
    std::vector<std::string> argv{"systemctl", "list-unit-files", "corvel.service"};
    auto result = co_await commands_.run(std::move(argv));
    co_return result.out.find("corvel.service") != std::string::npos;
}

asio::awaitable<bool> AgentManager::stop_corvel_service() {
    report(_("[cyan]停止 corvel 服务...[/cyan]"));
    std::optional<CommandResult> stopped;
    try {
        if (!co_await corvel_installed()) {
            report(_("[yellow]corvel 服务不存在，跳过停止操作[/yellow]"));
            co_return true;
        }
        auto active = co_await commands_.is_active(CORVEL_UNIT);
        if (active.out != "active") {
            report(_("[green]corvel 服务未运行，无需停止[/green]"));
            co_return true;
        }
        std::vector<std::string> argv{"sudo", "-n", "systemctl", "stop", "corvel"};
        stopped = co_await commands_.run(std::move(argv));
    } catch (const HostCommandError& e) {
        logger_->error("停止 corvel 服务时发生异常: {}", e.what());
    }
    if (!stopped) {
        report(_("[red]停止 corvel 服务时发生异常[/red]"));
        co_return false;
    }
    if (!stopped->ok()) {
        report(_("[red]停止 corvel 服务失败: {error}[/red]", {{"error", trimmed(stopped->err)}}));
        co_return false;
    }
    corvel_stopped_ = true;
    report(_("[green]corvel 服务已停止[/green]"));
    co_return true;
}

asio::awaitable<bool> AgentManager::start_corvel_service() {
    report(_("[cyan]启动 corvel 服务...[/cyan]"));
    std::optional<CommandResult> started;
    try {
        if (!co_await corvel_installed()) {
            report(_("[yellow]corvel 服务不存在，跳过启动操作[/yellow]"));
            co_return true;
        }
        std::vector<std::string> argv{"sudo", "-n", "systemctl", "start", "corvel"};
        started = co_await commands_.run(std::move(argv));
    } catch (const HostCommandError& e) {
        logger_->error("启动 corvel 服务时发生异常: {}", e.what());
    }
    if (!started) {
        report(_("[red]启动 corvel 服务时发生异常[/red]"));
        co_return false;
    }
    if (!started->ok()) {
        report(_("[red]启动 corvel 服务失败: {error}[/red]", {{"error", trimmed(started->err)}}));
        co_return false;
    }
    corvel_stopped_ = false;
    report(_("[green]corvel 服务已启动[/green]"));
    co_await pause(env_.timings.corvel_start_settle);
    co_return true;
}

}  // namespace tavik::deployment
