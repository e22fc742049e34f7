#pragma once

// The last step of a deployment: start and check the tool services, write
// their templates and the agents' metadata into the service's data
// directory (with the service stopped meanwhile) and store the first agent
// as the user's default.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "deployment/app_config.hpp"
#include "deployment/host_commands.hpp"
#include "deployment/mcp_config.hpp"
#include "deployment/models.hpp"
#include "deployment/service.hpp"
#include "log/manager.hpp"

namespace tavik::deployment {

// Names joined with ", ", as the log lists them.
std::string join_names(const std::vector<std::string>& names);

// Whether `name` can name an entry of a directory, and only that: not
// empty, not "." or "..", without "/" or NUL, at most 255 bytes.
bool plain_path_component(std::string_view name);

class AgentManager {
  public:
    // `commands` share the deployment's count of host commands running.
    AgentManager(boost::asio::any_io_executor executor, const DeploymentEnvironment& environment,
                 HostCommands commands);

    // Never throws (but passes a cancellation on).
    boost::asio::awaitable<AgentInitStatus> initialize_agents(DeploymentState& state,
                                                              const ProgressCallback& progress);

    const std::filesystem::path& data_dir() const { return data_dir_; }
    // Below the data directory.
    static std::filesystem::path template_below() { return "semantics/mcp/template"; }
    static std::filesystem::path app_below() { return "semantics/app"; }
    std::filesystem::path template_dir() const { return data_dir_ / template_below(); }
    std::filesystem::path app_dir() const { return data_dir_ / app_below(); }
    std::filesystem::path mcp_config_dir() const { return mcp_center_ / "mcp_config"; }
    std::filesystem::path app_list_file() const {
        return mcp_config_dir() / "mcp_to_app_config.toml";
    }
    std::filesystem::path start_script() const { return mcp_center_ / "run.sh"; }
    std::filesystem::path unit_dir() const { return mcp_center_ / "service"; }

    // The service's data directory named in its configuration file, else the default.
    static std::filesystem::path resolve_data_dir(const HostPaths& host);

  private:
    // Adds a line to the state's log and reports the state.
    void report(const std::string& message);
    // Reports why a write was refused, when a planted link was the reason.
    void report_refusal(const std::exception& error);

    boost::asio::awaitable<AgentInitStatus> run_initialisation();
    bool data_directories_writable();

    // Tool-service units and the service's own unit.
    std::optional<std::vector<std::filesystem::path>> list_unit_files(const std::string& operation);
    boost::asio::awaitable<bool> install_service_files();
    // Copies one unit file; false when the copy failed (reported). Throws
    // for anything unexpected about the file.
    boost::asio::awaitable<bool> install_service_file(const std::filesystem::path& file);
    boost::asio::awaitable<bool> reload_systemd();
    boost::asio::awaitable<bool> start_mcp_servers();
    boost::asio::awaitable<void> stop_running_units();
    boost::asio::awaitable<bool> verify_mcp_services();
    boost::asio::awaitable<bool> check_unit(const std::string& unit);
    boost::asio::awaitable<bool> corvel_installed();
    boost::asio::awaitable<bool> stop_corvel_service();
    boost::asio::awaitable<bool> start_corvel_service();

    // Files in the data directory.
    std::map<std::string, std::string> write_mcp_templates();
    std::optional<std::string> write_mcp_template(const McpConfig& config,
                                                  const std::string& server_key, mode_t mode);
    std::vector<std::pair<std::string, McpConfig>> load_mcp_configs();
    std::optional<std::string> write_agents(const std::map<std::string, std::string>& servers);
    std::optional<std::vector<AppConfig>> load_app_configs();
    // Agent name -> id of the agents earlier deployments wrote.
    std::map<std::string, std::string> agents_of_earlier_runs();
    // Takes the agent's entry out of `earlier` when it reuses its id.
    std::optional<std::string> write_agent(const AppConfig& app,
                                           const std::map<std::string, std::string>& servers,
                                           std::map<std::string, std::string>& earlier,
                                           mode_t mode);
    void store_default_app(const std::string& app_id);

    boost::asio::any_io_executor executor_;
    DeploymentEnvironment env_;
    HostCommands commands_;
    std::filesystem::path mcp_center_;
    std::filesystem::path data_dir_;
    std::string user_name_;
    // This run stopped the service and has not started it again.
    bool corvel_stopped_ = false;
    DeploymentState* state_ = nullptr;
    const ProgressCallback* progress_ = nullptr;
    log::Logger logger_;
};

}  // namespace tavik::deployment
