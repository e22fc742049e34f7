#pragma once

// A host in a temporary directory: the installer package, the tool-service
// centre and the service's configuration below a root, fake sudo, dnf and
// systemctl first on PATH, and a scenario directory that tells them how to
// answer and collects the commands they were given.

#include <filesystem>
#include <string>
#include <vector>

#include "deployment/service.hpp"
#include "support/support.hpp"

namespace tavik::deployment::testing {

namespace fs = std::filesystem;

class FakeHost {
  public:
    FakeHost();

    // The environment a DeploymentService needs to work on this host.
    DeploymentEnvironment environment() const;

    fs::path root() const { return temp_.path() / "root"; }
    fs::path scenario() const { return temp_.path() / "scenario"; }
    HostPaths paths() const { return HostPaths::under(root()); }
    config::ConfigPaths config_paths() const;
    fs::path data_dir() const { return root() / "srv" / "corvel-data"; }
    fs::path installer() const { return paths().installer_base; }
    fs::path mcp_center() const { return paths().mcp_center; }

    // A supported system with the installer package, its three scripts
    // (each succeeding with a line of output), the tool-service centre
    // (two tool services, one unit, two agents) and a service that is active.
    void install_everything();
    void install_installer_package(const fs::path& base) const;
    void write_script(const std::string& directory, const std::string& file,
                      const std::string& body) const;
    void write(const fs::path& path, const std::string& content) const;
    // Answers of a fake command, one per line (see tests/fakes/host/README.md).
    void answer(const std::string& name, const std::string& lines) const;
    void flag(const std::string& name, const std::string& content = {}) const;

    // The commands the fakes received, with the root written as "ROOT".
    std::vector<std::string> commands() const;

  private:
    ::tavik::testing::TempDir temp_;
    ::tavik::testing::ScopedEnv path_;
    ::tavik::testing::ScopedEnv scenario_env_;
};

}  // namespace tavik::deployment::testing
