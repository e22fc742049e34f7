#pragma once

// Every host path the deployment touches, in one place, so that tests can
// move the whole host under a temporary root.

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "sys/files.hpp"

namespace tavik::deployment {

struct HostPaths {
    std::filesystem::path os_release = "/etc/os-release";
    std::filesystem::path orvane_release = "/etc/Orvane-release";
    std::filesystem::path pco_release = "/etc/pco-release";
    // Where the installer package keeps its scripts and resources.
    std::filesystem::path installer_base = "/usr/lib/tavik-assistant/scripts";
    // The tool-service centre installed by the installer's scripts.
    std::filesystem::path mcp_center = "/usr/lib/corvel/mcp_center";
    std::filesystem::path corvel_config = "/etc/corvel/config.toml";
    std::filesystem::path default_data_dir = "/var/lib/corvel";
    std::filesystem::path systemd_units = "/etc/systemd/system";

    // The same paths below `root` instead of "/".
    static HostPaths under(const std::filesystem::path& root);
};

// How long the deployment waits between and for things. Tests shorten them.
struct DeploymentTimings {
    using Duration = std::chrono::steady_clock::duration;

    // Reports while an installer script runs, so the screen stays fresh.
    Duration heartbeat = std::chrono::seconds(1);
    // After stopping each old unit, and once more after all of them.
    Duration after_stop = std::chrono::seconds(1);
    // The service manager's view of the new service.
    int status_attempts = 5;
    Duration status_retry = std::chrono::seconds(2);
    // The new service's interface.
    int api_attempts = 24;
    Duration api_retry = std::chrono::seconds(5);
    // How long one look at the interface may take: a service that accepts
    // connections and never answers must end the attempt, not the wait.
    Duration api_probe_timeout = std::chrono::seconds(5);
    // Tool-service units: before each status check, and between rechecks of
    // a unit that is still starting.
    Duration unit_check_delay = std::chrono::milliseconds(100);
    Duration unit_recheck = std::chrono::seconds(5);
    // After starting the service again, before agents may use it.
    Duration corvel_start_settle = std::chrono::seconds(2);
    // Any single host command but the scripts and the package manager: a
    // sudo that wants a password, or systemctl without systemd, must not
    // hang the deployment.
    Duration command_timeout = std::chrono::seconds(90);
    // The package manager may download for a while.
    Duration install_timeout = std::chrono::minutes(30);
};

// Host files (templates, release files, tool-service and agent
// configurations) are small; anything larger, or not a regular file, is
// refused unread. Links are followed: /etc/os-release is one.
inline constexpr std::size_t MAX_HOST_FILE_BYTES = 16u << 20;

inline std::string read_host_file(const std::filesystem::path& path) {
    return sys::read_regular_file(path, MAX_HOST_FILE_BYTES, sys::Links::follow);
}

// Whether something is at `path`; a path that cannot be looked at counts as
// nothing there.
inline bool host_path_exists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

}  // namespace tavik::deployment
