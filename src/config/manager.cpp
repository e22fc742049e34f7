#include "config/manager.hpp"

#include <system_error>

#include "log/manager.hpp"
#include "sys/files.hpp"
#include "sys/paths.hpp"

namespace tavik::config {
namespace fs = std::filesystem;
namespace {

constexpr mode_t USER_FILE_MODE = 0600;
constexpr mode_t TEMPLATE_FILE_MODE = 0644;

log::Logger logger() {
    return log::get_logger("tavik.config.manager");
}

Json read_json_file(const fs::path& path) {
    return Json::parse(sys::read_file(path));
}

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string describe(const Json& value) {
    return value.is_string() ? value.get<std::string>() : dump_config_json(value);
}

// Adds every key of `defaults` missing from `target`, descending into objects
// present on both sides. Returns whether anything was added.
bool complete_missing(Json& target, const Json& defaults, const std::string& prefix) {
    bool added = false;
    for (const auto& [key, value] : defaults.items()) {
        const std::string path = prefix.empty() ? key : prefix + "." + key;
        auto it = target.find(key);
        if (it == target.end()) {
            target[key] = value;
            logger()->info("添加缺失字段: {} = {}", path, describe(value));
            added = true;
        } else if (it->is_object() && value.is_object()) {
            added = complete_missing(*it, value, path) || added;
        }
    }
    return added;
}

std::optional<std::string> check_log_level(const Json& json) {
    auto it = json.find("log_level");
    if (it == json.end())
        return "log_level is missing";
    if (!it->is_string())
        return "log_level is not a text: " + it->dump();
    if (!parse_log_level(it->get<std::string>()))
        return "'" + it->get<std::string>() + "' is not a log level";
    return std::nullopt;
}

}  // namespace

ConfigPaths ConfigPaths::defaults() {
    return under("/etc/tavik-assistant", sys::home_directory());
}

ConfigPaths ConfigPaths::under(const fs::path& global_dir, const fs::path& home) {
    ConfigPaths p;
    p.global_dir = global_dir;
    p.global_path = global_dir / "config-template.json";
    p.user_dir = home / ".config" / "tavik-assistant";
    p.user_path = p.user_dir / "config.json";
    return p;
}

ConfigManager::ConfigManager(ConfigPaths paths, fs::path bound, mode_t new_file_mode)
    : config_path(std::move(bound)), paths_(std::move(paths)), new_file_mode_(new_file_mode) {
    load();
}

ConfigManager::ConfigManager(ConfigPaths paths)
    : ConfigManager(paths, paths.user_path, USER_FILE_MODE) {
    ensure_user_config_exists();
}

ConfigManager ConfigManager::open_existing(ConfigPaths paths) {
    fs::path bound = paths.user_path;
    return ConfigManager(std::move(paths), std::move(bound), USER_FILE_MODE);
}

ConfigManager ConfigManager::create_deployment_manager(ConfigPaths paths) {
    fs::path bound = paths.global_path;
    return ConfigManager(std::move(paths), std::move(bound), TEMPLATE_FILE_MODE);
}

void ConfigManager::load() {
    data = ConfigModel{};
    unreadable_file_ = false;
    log_level_problem_.reset();
    if (!file_exists(config_path))
        return;
    try {
        Json json = read_json_file(config_path);
        data = ConfigModel::from_dict(json);
        log_level_problem_ = check_log_level(json);
    } catch (const std::exception&) {
        data = ConfigModel{};
        unreadable_file_ = true;
    }
}

void ConfigManager::keep_unreadable_copy() {
    if (!unreadable_file_)
        return;
    unreadable_file_ = false;
    fs::path copy = config_path;
    copy += ".invalid";
    std::error_code ec;
    fs::copy_file(config_path, copy, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return;
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);
    logger()->warn("无法解析的配置文件已备份到: {}", copy.string());
}

void ConfigManager::write_json(const Json& json) {
    keep_unreadable_copy();
    sys::write_file_atomic(config_path, dump_config_json(json), new_file_mode_);
}

void ConfigManager::save() {
    write_json(data.to_dict());
}

void ConfigManager::set_base_url(std::string url) {
    data.openai.base_url = std::move(url);
    save();
}
void ConfigManager::set_model(std::string model) {
    data.openai.model = std::move(model);
    save();
}
void ConfigManager::set_api_key(std::string key) {
    data.openai.api_key = std::move(key);
    save();
}
void ConfigManager::set_backend(Backend backend) {
    data.backend = backend;
    save();
}
void ConfigManager::set_corvel_url(std::string url) {
    data.corvel.base_url = std::move(url);
    save();
}
void ConfigManager::set_corvel_key(std::string key) {
    data.corvel.api_key = std::move(key);
    save();
}
void ConfigManager::set_default_app(std::string id) {
    data.corvel.default_app = std::move(id);
    save();
}
void ConfigManager::set_llm_chat_model(std::string id) {
    data.corvel.llm_chat = std::move(id);
    save();
}
void ConfigManager::set_log_level(LogLevel level) {
    data.log_level = level;
    log_level_problem_.reset();
    save();
}
void ConfigManager::set_locale(std::string code) {
    data.locale = std::move(code);
    save();
}

bool ConfigManager::ensure_user_config_exists() {
    if (file_exists(paths_.user_path))
        return false;
    logger()->info("用户配置文件不存在，尝试初始化配置");
    if (file_exists(paths_.global_path)) {
        try {
            Json template_json = read_json_file(paths_.global_path);
            if (!template_json.is_object())
                throw std::invalid_argument("the template is not a JSON object");
            sys::write_file_atomic(paths_.user_path, dump_config_json(template_json),
                                   USER_FILE_MODE);
            logger()->info("已从全局模板复制配置到用户目录");
            if (bound_to_user_file())
                load();
            return true;
        } catch (const std::exception& e) {
            logger()->warn("复制全局配置模板失败: {}，将创建默认配置", e.what());
        }
    }
    logger()->info("创建默认用户配置");
    data = ConfigModel{};
    save();
    return true;
}

bool ConfigManager::validate_and_update_config() {
    if (bound_to_user_file() && ensure_user_config_exists())
        return true;
    if (!file_exists(config_path)) {
        logger()->info("配置文件不存在，创建默认配置");
        save();
        return true;
    }
    Json json;
    try {
        json = read_json_file(config_path);
        if (!json.is_object())
            throw std::invalid_argument("the configuration is not a JSON object");
    } catch (const fs::filesystem_error&) {
        log::log_exception(logger(), "配置文件读取失败，将重置为默认配置");
        data = ConfigModel{};
        unreadable_file_ = true;
        save();
        return true;
    } catch (const std::exception&) {
        log::log_exception(logger(), "配置文件格式错误，将重置为默认配置");
        data = ConfigModel{};
        unreadable_file_ = true;
        save();
        return true;
    }
    if (!complete_missing(json, ConfigModel{}.to_dict(), "")) {
        logger()->info("配置文件完整，无需更新");
        return false;
    }
    try {
        data = ConfigModel::from_dict(json);
        log_level_problem_ = check_log_level(json);
    } catch (const std::invalid_argument&) {
        // `openai` or `corvel` holds something other than an object: reset.
        data = ConfigModel{};
        unreadable_file_ = true;
    }
    save();
    logger()->info("配置文件已更新并保存");
    return true;
}

bool ConfigManager::create_global_template() {
    try {
        fs::create_directories(paths_.global_dir);
        sys::write_file_atomic(paths_.global_path, dump_config_json(data.to_dict()),
                               TEMPLATE_FILE_MODE);
        fs::permissions(paths_.global_path, fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
    } catch (const std::exception&) {
        log::log_exception(logger(), "创建全局配置模板失败");
        return false;
    }
    logger()->info("全局配置模板已创建: {}", paths_.global_path.string());
    return true;
}

}  // namespace tavik::config
