#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config/model.hpp"

namespace tavik::config {

// Where the configuration lives. Production code uses `defaults()`; tests
// point the store at a temporary tree.
struct ConfigPaths {
    std::filesystem::path global_dir;
    std::filesystem::path global_path;
    std::filesystem::path user_dir;
    std::filesystem::path user_path;

    // /etc/tavik-assistant/config-template.json and
    // ~/.config/tavik-assistant/config.json.
    static ConfigPaths defaults();
    static ConfigPaths under(const std::filesystem::path& global_dir,
                             const std::filesystem::path& home);
};

// One configuration record bound to one file. Every setter saves at once.
class ConfigManager {
  public:
    // Binds to the user file, loads it, and creates it when missing.
    explicit ConfigManager(ConfigPaths paths = ConfigPaths::defaults());

    // Bound to the user file and loaded, without creating it.
    static ConfigManager open_existing(ConfigPaths paths = ConfigPaths::defaults());

    // Bound to the global template; never creates the user file.
    static ConfigManager create_deployment_manager(ConfigPaths paths = ConfigPaths::defaults());

    ConfigModel data;
    std::filesystem::path config_path;

    const std::string& get_base_url() const { return data.openai.base_url; }
    const std::string& get_model() const { return data.openai.model; }
    const std::string& get_api_key() const { return data.openai.api_key; }
    Backend get_backend() const { return data.backend; }
    const std::string& get_corvel_url() const { return data.corvel.base_url; }
    const std::string& get_corvel_key() const { return data.corvel.api_key; }
    const std::string& get_default_app() const { return data.corvel.default_app; }
    const std::string& get_llm_chat_model() const { return data.corvel.llm_chat; }
    LogLevel get_log_level() const { return data.log_level; }
    // Why the level in the file could not be used (it then reads as DEBUG).
    const std::optional<std::string>& log_level_problem() const { return log_level_problem_; }
    const std::string& get_locale() const { return data.locale; }

    void set_base_url(std::string url);
    void set_model(std::string model);
    void set_api_key(std::string key);
    void set_backend(Backend backend);
    void set_corvel_url(std::string url);
    void set_corvel_key(std::string key);
    void set_default_app(std::string app_id);
    void set_llm_chat_model(std::string llm_id);
    void set_log_level(LogLevel level);
    void set_locale(std::string locale_code);

    bool ensure_user_config_exists();
    bool validate_and_update_config();
    bool create_global_template();

    // Re-reads the bound file (defaults when it is missing or unreadable).
    void load();
    // Writes the whole record to the bound file. Throws std::filesystem::filesystem_error.
    void save();

  private:
    ConfigManager(ConfigPaths paths, std::filesystem::path bound, mode_t new_file_mode);
    bool bound_to_user_file() const { return config_path == paths_.user_path; }
    void write_json(const Json& data);
    void keep_unreadable_copy();

    ConfigPaths paths_;
    mode_t new_file_mode_;
    // Set when the bound file exists but could not be read as a configuration;
    // the next save first keeps a copy of it, so a hand-edited file with a typo
    // is never silently lost.
    bool unreadable_file_ = false;
    std::optional<std::string> log_level_problem_;
};

}  // namespace tavik::config
