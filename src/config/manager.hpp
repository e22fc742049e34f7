#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/model.hpp"
#include "log/settings.hpp"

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

// Configuration files larger than this are refused unread.
inline constexpr std::size_t MAX_CONFIG_BYTES = 1u << 20;
// How many unreadable configurations are kept (config.json.invalid, .invalid.1, ...).
inline constexpr int KEPT_INVALID_COPIES = 5;

// One configuration record bound to one file. Every setter saves at once: it
// re-reads the file under a lock, changes its one key and writes the file
// atomically, so several stores, in this process or in others, never undo
// each other's changes.
class ConfigManager : public log::LogSettings {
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
    std::string log_level_name() const override { return std::string(to_string(data.log_level)); }
    // Why the level in the file could not be used (it then reads as DEBUG).
    std::optional<std::string> log_level_problem() const override { return log_level_problem_; }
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

    // What the user must be told about configuration files that could not be
    // read and were kept aside, by any store of this process; each message is
    // handed out once.
    static std::vector<std::string> take_notices();

    // The state of a configuration file on disk.
    struct FileState {
        enum class Kind { missing, readable, unreadable };
        Kind kind = Kind::missing;
        Json json;            // when readable
        ConfigModel record;   // when readable
        std::string problem;  // when unreadable
        bool parse_error = false;
    };

  private:
    using NextContent = std::function<std::optional<Json>(const FileState&)>;

    ConfigManager(ConfigPaths paths, std::filesystem::path bound, mode_t new_file_mode);
    bool bound_to_user_file() const { return config_path == paths_.user_path; }
    // Under the file's lock: reads `path`, asks `next` what to write (nothing
    // when it gives nullopt), keeps an unreadable file aside and writes.
    void rewrite(const std::filesystem::path& path, mode_t mode, const NextContent& next);
    // Changes the record and the file the same way.
    void update(const std::function<void(ConfigModel&)>& change);
    void publish_secrets() const;

    ConfigPaths paths_;
    mode_t new_file_mode_;
    std::optional<std::string> log_level_problem_;
};

}  // namespace tavik::config
