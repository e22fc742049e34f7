#include "deployment/service.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "deployment/agent.hpp"
#include "deployment/host_paths.hpp"
#include "i18n/manager.hpp"
#include "runtime/process.hpp"
#include "runtime/task_set.hpp"
#include "sys/files.hpp"
#include "sys/text.hpp"

namespace tavik::deployment {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view INSTALLER_PACKAGE = "tavik-assistant-installer";
constexpr std::size_t INSTALL_OUTPUT_TAIL = 5;
constexpr int TOTAL_STEPS = 6;
constexpr std::array<std::string_view, 3> OLD_UNITS{"noska-runtime", "noska-rag", "corvel"};

std::string platform_description() {
    utsname info{};
    if (::uname(&info) != 0)
        return {};
    return std::string(info.sysname) + info.release + info.version + info.machine;
}

bool cancelled(const std::exception_ptr& error) {
    return runtime::is_cancellation(error);
}

asio::awaitable<void> sleep_for(DeploymentTimings::Duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

HostPaths HostPaths::under(const fs::path& root) {
    HostPaths defaults;
    auto move = [&](const fs::path& path) { return root / path.relative_path(); };
    return HostPaths{move(defaults.os_release),       move(defaults.orvane_release),
                     move(defaults.pco_release),      move(defaults.installer_base),
                     move(defaults.mcp_center),       move(defaults.corvel_config),
                     move(defaults.default_data_dir), move(defaults.systemd_units)};
}

bool DeploymentEnvironment::default_running_as_root() {
    return ::geteuid() == 0;
}

DeploymentService::DeploymentService(asio::any_io_executor executor,
                                     DeploymentEnvironment environment)
    : resource_manager({environment.host.installer_base}),
      executor_(std::move(executor)),
      env_(std::move(environment)),
      commands_(env_.timings),
      logger_(log::get_logger("tavik.deployment.service")) {}

DeploymentService::~DeploymentService() = default;

std::string DeploymentService::local_service_url() const {
    return "http://" + std::string(LOCAL_DEPLOYMENT_HOST) + ":" + std::to_string(env_.service_port);
}

void DeploymentService::report(const ProgressCallback& progress) {
    if (progress)
        progress(state);
}

void DeploymentService::log_and_report(const std::string& line, const ProgressCallback& progress) {
    state.add_log(line);
    report(progress);
}

bool DeploymentService::fail(const std::string& line, const ProgressCallback& progress) {
    // Reported at once: the screen shows the newest line at each report, and
    // the reason a run stopped must reach it.
    log_and_report(line, progress);
    return false;
}

bool DeploymentService::detect_orvane() const {
    try {
        if (host_path_exists(env_.host.os_release)) {
            std::string text = sys::ascii_lower(read_host_file(env_.host.os_release));
            if (text.find("orvane") != std::string::npos ||
                text.find("pellam cloud orvaneos") != std::string::npos)
                return true;
        }
        if (host_path_exists(env_.host.orvane_release) || host_path_exists(env_.host.pco_release))
            return true;
    } catch (const std::exception& e) {
        logger_->warn("检测操作系统时发生错误: {}", e.what());
        return false;
    }
    return sys::ascii_lower(platform_description()).find("orvane") != std::string::npos;
}

asio::awaitable<bool> DeploymentService::check_sudo_privileges() {
    try {
        std::vector<std::string> argv{"sudo", "-n", "true"};
        auto result = co_await commands_.run(std::move(argv));
        co_return result.ok();
    } catch (const HostCommandError& e) {
        logger_->warn("检查管理员权限失败: {}", e.what());
    }
    co_return false;
}

asio::awaitable<std::pair<bool, std::vector<std::string>>>
DeploymentService::check_and_install_dependencies(ProgressCallback progress) {
    DeploymentState check;
    check.current_step_name = _("检查部署依赖");
    auto note = [&](const std::string& line) {
        check.add_log(line);
        if (progress)
            progress(check);
    };
    note(_("正在检查部署环境依赖..."));
    if (!detect_orvane())
        co_return std::pair{false, std::vector<std::string>{_("仅支持 Orvane 操作系统")}};
    if (!resource_manager.check_installer_available()) {
        note(_("缺少 tavik-assistant-installer 包，正在尝试安装..."));
        auto installed = co_await install_installer_package(progress);
        if (!installed.first)
            co_return installed;
    }
    bool sudo_ok = co_await check_sudo_privileges();
    if (!sudo_ok)
        co_return std::pair{false,
                            std::vector<std::string>{_("需要管理员权限，请确保可以使用 sudo")}};
    note(_("✓ 部署环境依赖检查完成"));
    co_return std::pair{true, std::vector<std::string>{}};
}

asio::awaitable<std::pair<bool, std::vector<std::string>>>
DeploymentService::install_installer_package(const ProgressCallback& progress) {
    DeploymentState install;
    auto note = [&](const std::string& line) {
        install.add_log(line);
        if (progress)
            progress(install);
    };
    using Result = std::pair<bool, std::vector<std::string>>;
    note(_("正在安装 tavik-assistant-installer..."));
    OutputTail output(INSTALL_OUTPUT_TAIL);
    int status = 0;
    std::string error;
    try {
        runtime::ProcessOptions options = host_process_options();
        options.merge_stderr = true;
        std::vector<std::string> argv{"sudo",    "-n", "dnf",
                                      "install", "-y", std::string(INSTALLER_PACKAGE)};
        auto process = runtime::ChildProcess::start(executor_, argv, options);
        OutputLineHandler on_line = [&](const std::string& line) {
            output.add(line);
            if (progress)
                note("安装: " + line);
        };
        // The package manager may wait on a lock or a mirror for long; past
        // the limit it is terminated. A cancellation waits for it instead: a
        // transaction cut half-way can leave the package database broken.
        using namespace asio::experimental::awaitable_operators;
        auto bounded = stream_lines(process, on_line) || sleep_for(env_.timings.install_timeout);
        auto outcome = co_await commands_.to_completion(std::move(bounded));
        if (outcome.index() == 1)
            error = "timed out";
        else
            status = std::get<0>(outcome);
    } catch (const runtime::ProcessStartError& e) {
        error = e.what();
    }
    if (!error.empty())
        co_return Result{false, {_("安装过程中发生异常: {error}", {{"error", error}})}};
    if (status == 0) {
        if (resource_manager.check_installer_available()) {
            note(_("✓ tavik-assistant-installer 安装成功"));
            co_return Result{true, {}};
        }
        co_return Result{false, {_("tavik-assistant-installer 安装后资源文件仍然缺失")}};
    }
    std::vector<std::string> errors{_("安装 tavik-assistant-installer 失败")};
    if (!output.lines().empty()) {
        errors.push_back(_("安装输出:"));
        errors.insert(errors.end(), output.lines().begin(), output.lines().end());
    }
    co_return Result{false, std::move(errors)};
}

asio::awaitable<bool> DeploymentService::deploy(DeploymentConfig config,
                                                ProgressCallback progress) {
    try {
        config::ConfigManager user(env_.config);
        user.set_corvel_url(local_service_url());
    } catch (const std::exception& e) {
        logger_->error("设置 Corvel 服务地址失败: {}", e.what());
    }
    state.reset();
    state.is_running = true;
    bool passed = false;
    std::exception_ptr failure;
    try {
        co_await stop_old_services(progress);
        passed = co_await run_steps(config, progress);
    } catch (...) {
        failure = std::current_exception();
        if (cancelled(failure))
            throw;
    }
    if (failure) {
        log::log_exception(logger_, "部署过程中发生异常", failure);
        state.is_running = false;
        state.is_failed = true;
        state.error_message = _("部署过程中发生异常");
        co_return fail(_("✗ 部署失败"), progress);
    }
    if (!passed)
        co_return false;
    state.is_running = false;
    state.is_completed = true;
    state.add_log(_("✓ Corvel 部署完成！"));
    co_await configure_users(config, progress);
    report(progress);
    co_return true;
}

void DeploymentService::cancel_deployment() {
    if (!running_script_)
        return;
    // The script's coroutine sees its output end and then fails the step; the
    // caller cancels the deployment's task as well. The copy keeps the
    // process alive for as long as the termination needs it.
    auto process = running_script_;
    auto log = logger_;
    asio::co_spawn(
        executor_,
        [process, log]() -> asio::awaitable<void> {
            try {
                co_await process->terminate();
            } catch (const std::exception& e) {
                log->error("终止部署进程时发生错误: {}", e.what());
            }
        },
        asio::detached);
}

asio::awaitable<void> DeploymentService::stop_old_services(const ProgressCallback& progress) {
    report(progress);
    for (std::string_view name : OLD_UNITS) {
        std::string unit(name);
        try {
            auto result = co_await commands_.is_active(unit);
            if (result.ok() && result.out == "active") {
                report(progress);
                logger_->info("停止 {} 服务", unit);
                std::vector<std::string> argv{"sudo", "-n", "systemctl", "stop", unit};
                auto stopped = co_await commands_.run(std::move(argv));
                if (!stopped.ok())
                    logger_->warn("⚠ 停止 {} 服务时出现警告: {}", unit, sys::trim(stopped.err));
                co_await sleep_for(env_.timings.after_stop);
            } else if (result.out == "inactive" || result.out == "failed") {
                logger_->info("{} 服务未运行", unit);
            } else {
                logger_->warn("{} 服务状态: {}", unit, result.out);
            }
        } catch (const HostCommandError& e) {
            logger_->warn("检查或停止 {} 服务时出错: {}", unit, e.what());
        }
    }
    co_await sleep_for(env_.timings.after_stop);
}

struct DeploymentService::Step {
    int number;
    std::string_view name;
    std::string_view opening;
    StepAction action;
};

asio::awaitable<bool> DeploymentService::run_steps(const DeploymentConfig& config,
                                                   const ProgressCallback& progress) {
    // Seven actions under six numbers: the host test and the check script
    // are both step 1.
    static const std::array<Step, 7> steps{{
        {1, N_("检查系统环境"), N_("正在检查系统环境..."), &DeploymentService::host_test_step},
        {1, N_("检查系统环境"), N_("正在执行系统环境检查..."),
         &DeploymentService::check_script_step},
        {2, N_("安装依赖组件"), N_("正在安装后端依赖组件..."),
         &DeploymentService::dependency_script_step},
        {3, N_("更新配置文件"), N_("正在更新配置文件..."), &DeploymentService::configuration_step},
        {4, N_("初始化配置和服务"), N_("正在初始化配置和启动服务..."),
         &DeploymentService::service_script_step},
        {5, N_("注册大模型配置"), N_("正在检查 Corvel 服务状态..."),
         &DeploymentService::register_llm_models_step},
        {6, N_("初始化 Agent 服务"), N_("正在初始化 Agent 和 MCP 服务..."),
         &DeploymentService::agents_step},
    }};
    state.total_steps = TOTAL_STEPS;
    for (const Step& step : steps) {
        state.current_step = step.number;
        state.current_step_name = _(step.name);
        log_and_report(_(step.opening), progress);
        bool passed = co_await (this->*step.action)(config, progress);
        if (!passed)
            co_return false;
    }
    co_return true;
}

asio::awaitable<bool> DeploymentService::host_test_step(const DeploymentConfig&,
                                                        const ProgressCallback& progress) {
    if (!detect_orvane())
        co_return fail(_("✗ 错误: 仅支持 Orvane 操作系统"), progress);
    state.add_log(_("✓ 检测到 Orvane 操作系统"));
    if (!resource_manager.check_installer_available()) {
        state.add_log(_("✗ 错误: tavik-assistant-installer 包未安装或资源缺失"));
        co_return fail(_("请先安装: sudo dnf install -y tavik-assistant-installer"), progress);
    }
    state.add_log(_("✓ tavik-assistant-installer 资源可用"));
    bool sudo_ok = co_await check_sudo_privileges();
    if (!sudo_ok)
        co_return fail(_("✗ 错误: 需要管理员权限"), progress);
    state.add_log(_("✓ 具有管理员权限"));
    co_return true;
}

asio::awaitable<bool> DeploymentService::guarded_script(const ScriptStep& script,
                                                        const ProgressCallback& progress) {
    std::string error;
    try {
        co_return co_await run_script(script, progress);
    } catch (...) {
        auto failure = std::current_exception();
        if (cancelled(failure))
            throw;
        log::log_exception(logger_, "运行部署脚本时发生异常", failure);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown error";
        }
    }
    co_return fail(_(script.failure, {{"error", error}}), progress);
}

asio::awaitable<bool> DeploymentService::check_script_step(const DeploymentConfig&,
                                                           const ProgressCallback& progress) {
    static const ScriptStep script{"1-check-env", "check_env.sh", N_("环境检查脚本"),
                                   N_("✗ 环境检查失败: {error}")};
    co_return co_await guarded_script(script, progress);
}

asio::awaitable<bool> DeploymentService::dependency_script_step(const DeploymentConfig&,
                                                                const ProgressCallback& progress) {
    static const ScriptStep script{"2-install-dependency", "install_corvel.sh", N_("依赖安装脚本"),
                                   N_("✗ 依赖安装失败: {error}")};
    co_return co_await guarded_script(script, progress);
}

asio::awaitable<bool> DeploymentService::service_script_step(const DeploymentConfig&,
                                                             const ProgressCallback& progress) {
    static const ScriptStep script{"3-install-server", "init_config.sh", N_("配置初始化脚本"),
                                   N_("✗ 配置初始化失败: {error}")};
    co_return co_await guarded_script(script, progress);
}

asio::awaitable<bool> DeploymentService::run_script(const ScriptStep& script,
                                                    const ProgressCallback& progress) {
    const std::string name = _(script.name);
    fs::path directory = resource_manager.installer_base_path() / script.directory;
    fs::path file = directory / script.file_name;
    if (!host_path_exists(file))
        co_return fail(_("✗ 脚本文件不存在: {path}", {{"path", file.string()}}), progress);

    int status = 0;
    std::string error;
    try {
        runtime::ProcessOptions options = host_process_options();
        options.working_directory = directory;
        options.merge_stderr = true;
        std::vector<std::string> argv{"sudo", "-n", "bash", std::string(script.file_name)};
        running_script_ = std::make_shared<runtime::ChildProcess>(
            runtime::ChildProcess::start(executor_, argv, options));
    } catch (const runtime::ProcessStartError& e) {
        error = e.what();
    }
    if (!error.empty())
        co_return fail(_("✗ 运行{name}时发生错误: {error}", {{"name", name}, {"error", error}}),
                       progress);

    // Held by this frame too: cancel_deployment() may drop the member.
    auto process = running_script_;
    OutputLineHandler on_line = [&](const std::string& line) { log_and_report(line, progress); };
    try {
        using namespace asio::experimental::awaitable_operators;
        auto outcome = co_await (stream_lines(*process, on_line) || heartbeat(progress));
        status = std::get<0>(outcome);
    } catch (...) {
        running_script_.reset();
        throw;
    }
    running_script_.reset();
    if (status == 0) {
        state.add_log(_("✓ {name}执行成功", {{"name", name}}));
        co_return true;
    }
    co_return fail(_("✗ {name}执行失败，返回码: {code}", {{"name", name}, {"code", status}}),
                   progress);
}

asio::awaitable<void> DeploymentService::heartbeat(const ProgressCallback& progress) {
    asio::steady_timer timer(executor_);
    for (;;) {
        timer.expires_after(env_.timings.heartbeat);
        co_await timer.async_wait(asio::use_awaitable);
        report(progress);
    }
}

asio::awaitable<bool> DeploymentService::configuration_step(const DeploymentConfig&,
                                                            const ProgressCallback& progress) {
    std::string error;
    try {
        co_await rewrite_template();
    } catch (const std::exception& e) {
        if (cancelled(std::current_exception()))
            throw;
        error = e.what();
    }
    if (!error.empty())
        co_return fail(_("✗ 更新配置文件失败: {error}", {{"error", error}}), progress);
    state.add_log(_("✓ 更新 config.toml 配置文件"));
    co_return true;
}

asio::awaitable<void> DeploymentService::rewrite_template() {
    fs::path path = resource_manager.config_template();
    std::string updated = DeploymentResourceManager::update_toml_values(
        DeploymentResourceManager::get_template_content(path));

    // Only the first deployment saves the template: a later one would save
    // our own rewrite over the file the installer shipped.
    const std::string backup = path.string() + ".backup";
    std::error_code unknown;
    if (fs::exists(fs::symlink_status(backup, unknown))) {
        state.add_log(_("已保留最初的备份: {path}", {{"path", backup}}));
    } else {
        std::vector<std::string> copy{"sudo", "-n", "cp", path.string(), backup};
        auto copied = co_await commands_.run(std::move(copy));
        if (!copied.ok()) {
            throw std::runtime_error(_("备份 config.toml 文件失败: {error}",
                                       {{"error", std::string(sys::trim(copied.err))}}));
        }
    }
    std::vector<std::string> write{"sudo", "-n", "tee", path.string()};
    auto written = co_await commands_.run_with_input(std::move(write), updated);
    if (!written.ok()) {
        throw std::runtime_error(_("写入 config.toml 文件失败: {error}",
                                   {{"error", std::string(sys::trim(written.err))}}));
    }
}

asio::awaitable<bool> DeploymentService::agents_step(const DeploymentConfig&,
                                                     const ProgressCallback& progress) {
    AgentManager agents(executor_, env_, commands_);
    auto status = co_await agents.initialize_agents(state, progress);
    switch (status) {
        case AgentInitStatus::SUCCESS:
            state.add_log(_("✓ Agent 初始化完成"));
            co_return true;
        case AgentInitStatus::SKIPPED:
            state.add_log(_("⚠ Agent 初始化已跳过（RPM 包不可用），但部署将继续进行"));
            co_return true;
        case AgentInitStatus::FAILED:
            break;
    }
    co_return fail("✗ Agent 初始化失败", progress);
}

}  // namespace tavik::deployment
