#pragma once

// The deployment engine: installs and starts the agent service on this host
// and points the user's configuration at it. Everything runs as coroutines on
// the caller's executor; host programs (sudo, dnf, systemctl, bash) are found
// on PATH and run with their arguments one by one.
//
// Progress: every operation that takes a ProgressCallback calls it with the
// state after each change worth showing (always on the executor's thread).
// deploy() reports `state`; the preparatory check reports a state of its own.
//
// The coroutines take no default arguments: pass a named (possibly empty)
// callback, since g++ 12 mishandles temporaries inside a co_await.
//
// Lifetime: the caller keeps the service alive until the coroutine running
// deploy() has ended (cancel the task, then wait for it).

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "config/manager.hpp"
#include "deployment/host_commands.hpp"
#include "deployment/host_paths.hpp"
#include "deployment/models.hpp"
#include "deployment/resource_manager.hpp"
#include "log/manager.hpp"

namespace tavik::runtime {
class ChildProcess;
}

namespace tavik::deployment {

inline constexpr std::string_view LOCAL_DEPLOYMENT_HOST = "127.0.0.1";
inline constexpr int LOCAL_SERVICE_PORT = 8002;

// Where and how a deployment works. The defaults are the real host.
struct DeploymentEnvironment {
    HostPaths host;
    config::ConfigPaths config = config::ConfigPaths::defaults();
    DeploymentTimings timings;
    // The port the installed service answers on (tests point it at a stand-in).
    int service_port = LOCAL_SERVICE_PORT;
    // Whether this process may write the global template itself; otherwise
    // it is installed through sudo.
    bool running_as_root = default_running_as_root();

    static bool default_running_as_root();
};

class DeploymentService {
  public:
    explicit DeploymentService(boost::asio::any_io_executor executor,
                               DeploymentEnvironment environment = {});
    ~DeploymentService();
    DeploymentService(const DeploymentService&) = delete;
    DeploymentService& operator=(const DeploymentService&) = delete;

    // The current or last deployment.
    DeploymentState state;
    DeploymentResourceManager resource_manager;

    const DeploymentEnvironment& environment() const { return env_; }
    // "http://127.0.0.1:<port>".
    std::string local_service_url() const;

    // Before deploy(): supported system, installer package (installed with
    // the package manager when missing), administrator rights. (ok, errors).
    boost::asio::awaitable<std::pair<bool, std::vector<std::string>>>
    check_and_install_dependencies(ProgressCallback progress);

    bool detect_orvane() const;
    boost::asio::awaitable<bool> check_sudo_privileges();

    // The whole deployment; true when every step passed.
    boost::asio::awaitable<bool> deploy(DeploymentConfig config, ProgressCallback progress);

    // Terminates the installer script that is running, if any (its whole
    // process group). The caller also cancels the task running deploy().
    // Any other host command (the package manager, systemctl, cp) runs to
    // its end first; the deployment stops before its next step.
    void cancel_deployment();
    // Whether a host command is running that a cancellation waits for.
    bool waiting_for_host_command() const { return commands_.busy(); }

  private:
    struct Step;
    using StepAction = boost::asio::awaitable<bool> (DeploymentService::*)(const DeploymentConfig&,
                                                                           const ProgressCallback&);
    // One of the installer's scripts: its directory below the installer
    // base, its file, its name in the log and the message of an unexpected
    // failure (message ids).
    struct ScriptStep {
        std::string_view directory;
        std::string_view file_name;
        std::string_view name;
        std::string_view failure;
    };

    void report(const ProgressCallback& progress);
    void log_and_report(const std::string& line, const ProgressCallback& progress);
    // Logs a line that explains why the run stops, reports it, and returns false.
    bool fail(const std::string& line, const ProgressCallback& progress);

    boost::asio::awaitable<std::pair<bool, std::vector<std::string>>> install_installer_package(
        const ProgressCallback& progress);
    boost::asio::awaitable<void> stop_old_services(const ProgressCallback& progress);
    boost::asio::awaitable<bool> run_steps(const DeploymentConfig& config,
                                           const ProgressCallback& progress);

    boost::asio::awaitable<bool> host_test_step(const DeploymentConfig& config,
                                                const ProgressCallback& progress);
    boost::asio::awaitable<bool> check_script_step(const DeploymentConfig& config,
                                                   const ProgressCallback& progress);
    boost::asio::awaitable<bool> dependency_script_step(const DeploymentConfig& config,
                                                        const ProgressCallback& progress);
    boost::asio::awaitable<bool> configuration_step(const DeploymentConfig& config,
                                                    const ProgressCallback& progress);
    boost::asio::awaitable<bool> service_script_step(const DeploymentConfig& config,
                                                     const ProgressCallback& progress);
    boost::asio::awaitable<bool> register_llm_models_step(const DeploymentConfig& config,
                                                          const ProgressCallback& progress);
    boost::asio::awaitable<bool> agents_step(const DeploymentConfig& config,
                                             const ProgressCallback& progress);

    boost::asio::awaitable<bool> guarded_script(const ScriptStep& script,
                                                const ProgressCallback& progress);
    boost::asio::awaitable<bool> run_script(const ScriptStep& script,
                                            const ProgressCallback& progress);
    boost::asio::awaitable<void> heartbeat(const ProgressCallback& progress);
    boost::asio::awaitable<void> rewrite_template();

    boost::asio::awaitable<bool> check_framework_service_health(const ProgressCallback& progress);
    boost::asio::awaitable<bool> check_service_status(const ProgressCallback& progress);
    boost::asio::awaitable<bool> check_service_api(const ProgressCallback& progress);
    boost::asio::awaitable<void> register_llm_models(const DeploymentConfig& config,
                                                     const ProgressCallback& progress);

    boost::asio::awaitable<void> configure_users(const DeploymentConfig& config,
                                                 const ProgressCallback& progress);
    boost::asio::awaitable<bool> write_global_template(const config::ConfigModel& data);

    boost::asio::any_io_executor executor_;
    DeploymentEnvironment env_;
    HostCommands commands_;
    // Held only while an installer script runs, for cancel_deployment().
    std::shared_ptr<runtime::ChildProcess> running_script_;
    log::Logger logger_;
};

}  // namespace tavik::deployment
