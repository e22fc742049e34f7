#pragma once

// Where the installer package keeps its scripts and resources, and the
// rewrite of the service's configuration template.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::deployment {

class DeploymentResourceManager {
  public:
    explicit DeploymentResourceManager(std::vector<std::filesystem::path> candidates);

    // True when a candidate holds its "resources", the "deploy" file and
    // "resources/config.toml"; the first such candidate is remembered.
    bool check_installer_available();

    const std::vector<std::filesystem::path>& candidate_installer_base_paths() const {
        return candidates_;
    }
    // The remembered candidate, else the first one.
    std::filesystem::path installer_base_path() const;
    std::filesystem::path resource_path() const { return installer_base_path() / "resources"; }
    std::filesystem::path deploy_script() const { return installer_base_path() / "deploy"; }
    std::filesystem::path config_template() const { return resource_path() / "config.toml"; }

    // Throws std::runtime_error("无法读取模板文件: {path}") when unreadable.
    static std::string get_template_content(const std::filesystem::path& path);

    // Sets fastapi.domain to the local deployment host when the table exists;
    // nothing else changes (but the text is written anew, without comments).
    // Throws TomlFormatError for text that is not TOML.
    static std::string update_toml_values(std::string_view text);

  private:
    std::vector<std::filesystem::path> candidates_;
    std::optional<std::filesystem::path> resolved_;
};

// The template is not valid TOML.
class TomlFormatError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace tavik::deployment
