#include "deployment/resource_manager.hpp"

#include <sstream>

#include <toml++/toml.h>

#include "deployment/host_paths.hpp"
#include "deployment/service.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "sys/files.hpp"

namespace tavik::deployment {

namespace fs = std::filesystem;

namespace {

log::Logger resource_manager_logger() {
    return log::get_logger("tavik.deployment.resources");
}

}  // namespace

DeploymentResourceManager::DeploymentResourceManager(std::vector<fs::path> candidates)
    : candidates_(std::move(candidates)) {}

bool DeploymentResourceManager::check_installer_available() {
    for (const auto& base : candidates_) {
        fs::path resources = base / "resources";
        if (host_path_exists(base) && host_path_exists(resources) &&
            host_path_exists(base / "deploy") && host_path_exists(resources / "config.toml")) {
            resolved_ = base;
            return true;
        }
    }
    return false;
}

fs::path DeploymentResourceManager::installer_base_path() const {
    if (resolved_)
        return *resolved_;
    return candidates_.empty() ? fs::path() : candidates_.front();
}

std::string DeploymentResourceManager::get_template_content(const fs::path& path) {
    try {
        return read_host_file(path);
    } catch (const std::exception& e) {
        resource_manager_logger()->error("读取模板文件失败: {}: {}", path.string(), e.what());
        throw std::runtime_error(_("无法读取模板文件: {path}", {{"path", path.string()}}));
    }
}

std::string DeploymentResourceManager::update_toml_values(std::string_view text) {
    toml::table document;
    try {
        document = toml::parse(text);
    } catch (const toml::parse_error& e) {
        throw TomlFormatError(
            _("TOML 格式错误: {error}", {{"error", std::string(e.description())}}));
    }
    try {
        if (auto* fastapi = document["fastapi"].as_table())
            fastapi->insert_or_assign("domain", std::string(LOCAL_DEPLOYMENT_HOST));
        std::ostringstream out;
        out << document << '\n';
        return out.str();
    } catch (const std::exception& e) {
        throw std::runtime_error(_("更新 TOML 配置失败: {error}", {{"error", e.what()}}));
    }
}

}  // namespace tavik::deployment
