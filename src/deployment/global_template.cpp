/*
 * Writes the global configuration template in two steps: ConfigManager first builds the file in a
 * temporary directory, then its contents are written to the real path. StagedGlobalTemplate owns
 * that directory, so the staged file must be read while the object lives.
 */
#include "deployment/global_template.hpp"

#include <cstdlib>
#include <stdexcept>

#include "deployment/host_files.hpp"
#include "deployment/host_paths.hpp"
#include "log/manager.hpp"

namespace tavik::deployment {

namespace fs = std::filesystem;

namespace {

// Every local user reads the template.
constexpr mode_t TEMPLATE_MODE = 0644;

}  // namespace

// Clears the keys in its own copy, so the caller's model keeps them.
config::ConfigModel without_secrets(config::ConfigModel user) {
    user.corvel.api_key.clear();
    user.openai.api_key.clear();
    return user;
}

StagedGlobalTemplate::StagedGlobalTemplate(const config::ConfigModel& data,
                                           const config::ConfigPaths& paths) {
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    std::string pattern = (fs::temp_directory_path() / "tavik-template-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory");
    directory_ = pattern;
    // Only the global directory and path are redirected; the file name stays that of the target.
    config::ConfigPaths staged = paths;
    staged.global_dir = directory_;
    staged.global_path = directory_ / paths.global_path.filename();
    file_ = staged.global_path;
    auto writer = config::ConfigManager::create_deployment_manager(staged);
    writer.data = data;
    written_ = writer.create_global_template();
}

StagedGlobalTemplate::~StagedGlobalTemplate() {
    std::error_code ignored;
    // With an error code, a failed removal does not throw out of the destructor.
    fs::remove_all(directory_, ignored);
}

bool install_global_template(const config::ConfigModel& data, const config::ConfigPaths& paths) {
    const fs::path target = paths.global_path;
    StagedGlobalTemplate staged(data, paths);
    // The target has not been touched yet, so a failed staging leaves an existing template as it
    // was.
    if (!staged.written())
        return false;
    HostDirectory directory(target.parent_path(), {});
    directory.write_file(target.filename().string(), read_host_file(staged.file()), TEMPLATE_MODE);
    log::get_logger("tavik.deployment.template")->info("全局配置模板已创建: {}", target.string());
    return true;
}

}  // namespace tavik::deployment
