/*
 * Builds the deployment environment from its defaults and, with the test hooks honoured, overrides
 * host, configuration paths and port from two variables.
 */
#include "deployment/environment.hpp"

#include <charconv>

namespace tavik::deployment {
namespace {

// The whole text must be a number from 1 to 65535: "8080x", "" and "70000" give nothing.
std::optional<int> port_number(const std::string& text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port <= 0 || port > 65535)
        return std::nullopt;
    return port;
}

}  // namespace

DeploymentEnvironment wizard_environment(const sys::EnvLookup& env, TestHooks hooks) {
    DeploymentEnvironment environment;
    if (hooks != TestHooks::honoured)
        return environment;
    // Host and configuration paths move together, while the home directory still comes from
    // sys::home_directory.
    if (auto root = env("TAVIK_INIT_HOST_ROOT"); root && !root->empty()) {
        environment.host = HostPaths::under(*root);
        environment.config = config::ConfigPaths::under(
            std::filesystem::path(*root) / "etc" / "tavik-assistant", sys::home_directory());
    }
    if (auto port = env("TAVIK_INIT_SERVICE_PORT")) {
        // An unusable port leaves the default in place.
        if (auto number = port_number(*port))
            environment.service_port = *number;
    }
    return environment;
}

}  // namespace tavik::deployment
