/*
 * Keeps one configuration record in memory in step with a JSON file that several processes may
 * change. Changes to a file go through rewrite, which locks it, reads its present state, asks a
 * callback for the new content and writes that atomically. Loading takes no lock and falls back to
 * default settings when the file is missing or unreadable. Keys are handed to the log whenever the
 * record may have gained new ones. Messages for the user gather in one list shared by the stores
 * of the process, until take_notices empties it.
 */
#include "config/manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "sys/files.hpp"
#include "sys/paths.hpp"

namespace tavik::config {
namespace fs = std::filesystem;
using Kind = ConfigManager::FileState::Kind;
namespace {

// The user file may hold API keys, so it is created for its owner alone.
constexpr mode_t USER_FILE_MODE = 0600;
constexpr mode_t TEMPLATE_FILE_MODE = 0644;

log::Logger manager_logger() {
    return log::get_logger("tavik.config.manager");
}

// A symbolic link counts as present even when it leads nowhere: it is the
// user's, and writing must not silently create its target.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A JSON object read from a regular file of a sane size (links followed).
Json read_json_object(const fs::path& path) {
    // Broken JSON throws from parse, just as a wrong top-level type throws below; read_state turns
    // both into an unreadable state.
    Json json = Json::parse(sys::read_regular_file(path, MAX_CONFIG_BYTES, sys::Links::follow));
    if (!json.is_object())
        throw std::invalid_argument("the configuration is not a JSON object");
    return json;
}

// Reports failures as a state instead of throwing, so callers can decide between defaults, keeping
// the file aside and leaving it alone. They must test kind first: json may already be filled when
// from_dict refuses the content.
ConfigManager::FileState read_state(const fs::path& path) {
    ConfigManager::FileState state;
    if (!entry_exists(path))
        return state;
    try {
        state.json = read_json_object(path);
        state.record = ConfigModel::from_dict(state.json);
        state.kind = Kind::readable;
    } catch (const fs::filesystem_error& e) {
        // filesystem_error derives from std::exception, so this handler must come first. It
        // separates a file that could not be read from one whose content is wrong, which sets
        // parse_error.
        state.kind = Kind::unreadable;
        state.problem = e.what();
    } catch (const std::exception& e) {
        state.kind = Kind::unreadable;
        state.problem = e.what();
        state.parse_error = true;
    }
    return state;
}

// Texts are logged without their JSON quotes; other values appear in the file's own format.
std::string describe(const Json& value) {
    return value.is_string() ? value.get<std::string>() : dump_config_json(value);
}

// Adds every key of `defaults` missing from `target`, descending into objects
// present on both sides. Returns whether anything was added.
bool complete_missing(Json& target, const Json& defaults, const std::string& prefix) {
    bool added = false;
    for (const auto& [key, value] : defaults.items()) {
        // A dotted path for the log: key "b" inside object "a" is reported as "a.b".
        const std::string path = prefix.empty() ? key : prefix + "." + key;
        auto it = target.find(key);
        // A key that exists keeps its value, whatever its type. With target {"a": {"x": 1}} and
        // defaults {"a": {"x": 0, "y": 2}}, only a.y is added, and x stays 1.
        if (it == target.end()) {
            target[key] = value;
            manager_logger()->info("添加缺失字段: {} = {}", path, describe(value));
            added = true;
        } else if (it->is_object() && value.is_object()) {
            // The recursive call must stand before "|| added". The other way round,
            // short-circuiting would skip the remaining nested objects once something had been
            // added.
            added = complete_missing(*it, value, path) || added;
        }
    }
    return added;
}

// Looks at the raw JSON because the record can no longer tell: a level that could not be used has
// already been replaced there by a default. Nothing returned means that the level is usable.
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

// Guards the list below, which any store on any thread may add to. The list is a function-local
// static, so it exists by its first use whatever the order of static initialisation.
std::mutex notices_mutex;
std::vector<std::string>& pending_notices() {
    static std::vector<std::string> notices;
    return notices;
}

void add_notice(std::string notice) {
    std::lock_guard lock(notices_mutex);
    pending_notices().push_back(std::move(notice));
}

// Moves an unreadable configuration out of the way, so a hand-edited file
// with a typo is never lost and never overwrites an earlier copy. A link (to
// a device, say) is moved as the link itself: nothing is written through it,
// and the user hears of it like of any other file that could not be read.
void keep_aside(const fs::path& path, const std::string& problem) {
    // Called from rewrite with the file's lock held and before the new content is written;
    // afterwards the path is free for the fresh file.
    fs::path copy = sys::move_aside(path, ".invalid", KEPT_INVALID_COPIES);
    manager_logger()->warn("无法解析的配置文件已备份到: {}", copy.string());
    add_notice(
        _("The configuration file {file} could not be read ({problem}). It was kept as {copy} "
          "and the default settings are used.",
          {{"file", path.string()}, {"problem", problem}, {"copy", copy.string()}}));
}

// A configuration that holds a key but is readable by others (left so by an
// older version, by hand or by a copy) is narrowed to its owner at once, and
// the user is told; afterwards it is private, so the notice comes once.
void narrow_if_exposed(const fs::path& path, const ConfigModel& record) {
    // Without a key there is nothing to hide, and the file keeps the mode its owner gave it.
    if (record.openai.api_key.empty() && record.corvel.api_key.empty())
        return;
    // The test and the change of mode both use this descriptor, so they concern the same file even
    // if the path is replaced in between. O_NONBLOCK keeps the open from hanging on a named pipe.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    // Only a regular file of the effective user is touched, so a process running as root leaves
    // the modes of other users' files alone. 0644 & 077 is 044, which counts as exposed; 0600 &
    // 077 is 0, which does not.
    bool exposed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                   (st.st_mode & 077) != 0;
    bool narrowed = exposed && ::fchmod(fd, USER_FILE_MODE) == 0;
    ::close(fd);
    // A file that was already private, or whose mode could not be changed, gives no message, since
    // the text below states that the change was made.
    if (!narrowed)
        return;
    manager_logger()->warn("配置文件包含密钥且其他用户可读，权限已改为 0600: {}", path.string());
    add_notice(
        _("The configuration file {file} holds a key and could be read by other users; it is "
          "now readable by you only.",
          {{"file", path.string()}}));
}

// "config.json" is locked through "config.json.lock" beside it. A lock on the configuration file
// itself would stay with the old file once a write puts a new one in its place.
fs::path lock_path_for(const fs::path& path) {
    fs::path lock = path;
    lock += ".lock";
    return lock;
}

}  // namespace

std::vector<std::string> ConfigManager::take_notices() {
    std::lock_guard lock(notices_mutex);
    // Takes the messages and empties the list under one lock, so two callers cannot receive the
    // same message and none added meanwhile is lost.
    return std::exchange(pending_notices(), {});
}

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

// Loads but creates nothing; that is left to the public constructor, so the two factory functions
// can open a store without touching the disk.
ConfigManager::ConfigManager(ConfigPaths paths, fs::path bound, mode_t new_file_mode)
    : config_path(std::move(bound)), paths_(std::move(paths)), new_file_mode_(new_file_mode) {
    load();
}

ConfigManager::ConfigManager(ConfigPaths paths)
    : ConfigManager(paths, paths.user_path, USER_FILE_MODE) {
    ensure_user_config_exists();
}

ConfigManager ConfigManager::open_existing(ConfigPaths paths) {
    // Copied out first, since paths is moved from in the next statement.
    fs::path bound = paths.user_path;
    return ConfigManager(std::move(paths), std::move(bound), USER_FILE_MODE);
}

ConfigManager ConfigManager::create_deployment_manager(ConfigPaths paths) {
    fs::path bound = paths.global_path;
    return ConfigManager(std::move(paths), std::move(bound), TEMPLATE_FILE_MODE);
}

void ConfigManager::load() {
    FileState state = read_state(config_path);
    data = state.kind == Kind::readable ? state.record : ConfigModel{};
    // Stays empty for a missing or unreadable file: the level is then a plain default, not a value
    // that was refused.
    log_level_problem_.reset();
    if (state.kind == Kind::readable)
        log_level_problem_ = check_log_level(state.json);
    publish_secrets();
    // The global template is left out on purpose, since every user must be able to read it.
    if (state.kind == Kind::readable && bound_to_user_file())
        narrow_if_exposed(config_path, data);
}

void ConfigManager::publish_secrets() const {
    log::add_secret(data.openai.api_key);
    log::add_secret(data.corvel.api_key);
}

void ConfigManager::rewrite(const fs::path& path, mode_t mode, const NextContent& next) {
    // The lock file lives in the same directory, so the directory must exist before the lock can
    // be taken.
    fs::create_directories(path.parent_path());
    sys::FileLock lock(lock_path_for(path));
    // Read after the lock is taken, so the callback decides on what is in the file now, not on
    // what an earlier load saw. The lock is held until this method returns.
    FileState state = read_state(path);
    std::optional<Json> content = next(state);
    if (!content)
        return;
    // Comes after the callback, so a callback that wants no write also leaves an unreadable file
    // where it is.
    if (state.kind == Kind::unreadable)
        keep_aside(path, state.problem);
    sys::write_file_atomic(path, dump_config_json(*content), mode);
}

// Replaces the file with the record in memory whatever it holds now, including changes other
// stores have made since the last load. Use update to change single keys.
void ConfigManager::save() {
    rewrite(config_path, new_file_mode_,
            [this](const FileState&) { return std::optional<Json>(data.to_dict()); });
    publish_secrets();
}

void ConfigManager::update(const std::function<void(ConfigModel&)>& change) {
    // The record in memory holds the new value even when the file cannot be written.
    change(data);
    publish_secrets();
    rewrite(config_path, new_file_mode_, [&](const FileState& state) {
        // The change is applied again, this time to the file's present content. If another process
        // has set the model since this store loaded, setting the locale here keeps that model, and
        // data picks it up as well. With a missing or unreadable file the change is made to
        // defaults.
        ConfigModel fresh = state.kind == Kind::readable ? state.record : ConfigModel{};
        change(fresh);
        data = fresh;
        return std::optional<Json>(fresh.to_dict());
    });
    // The record may now hold keys that another store wrote to the file.
    publish_secrets();
}

void ConfigManager::set_base_url(std::string url) {
    // update runs the function twice, once on memory and once on the file's content, so it must
    // assign a copy. Moving url would leave an empty text for the second run. The same holds for
    // the setters below.
    update([&](ConfigModel& m) { m.openai.base_url = url; });
}
void ConfigManager::set_model(std::string model) {
    update([&](ConfigModel& m) { m.openai.model = model; });
}
void ConfigManager::set_api_key(std::string key) {
    update([&](ConfigModel& m) { m.openai.api_key = key; });
}
void ConfigManager::set_backend(Backend backend) {
    update([&](ConfigModel& m) { m.backend = backend; });
}
void ConfigManager::set_corvel_url(std::string url) {
    update([&](ConfigModel& m) { m.corvel.base_url = url; });
}
void ConfigManager::set_corvel_key(std::string key) {
    update([&](ConfigModel& m) { m.corvel.api_key = key; });
}
void ConfigManager::set_default_app(std::string id) {
    update([&](ConfigModel& m) { m.corvel.default_app = id; });
}
void ConfigManager::set_llm_chat_model(std::string id) {
    update([&](ConfigModel& m) { m.corvel.llm_chat = id; });
}
void ConfigManager::set_log_level(LogLevel level) {
    // Dropped before the write, so the old complaint is gone even when the file cannot be written.
    log_level_problem_.reset();
    update([&](ConfigModel& m) { m.log_level = level; });
}
void ConfigManager::set_locale(std::string code) {
    update([&](ConfigModel& m) { m.locale = code; });
}

bool ConfigManager::ensure_user_config_exists() {
    // The common case returns without taking the lock. A broken file or a dangling link also
    // counts as existing and is left as it is.
    if (entry_exists(paths_.user_path))
        return false;
    manager_logger()->info("用户配置文件不存在，尝试初始化配置");
    // The template is read before the user file's lock is taken. When it cannot be used the
    // default settings take its place, so a bad template does not stop the creation.
    std::optional<Json> template_json;
    if (entry_exists(paths_.global_path)) {
        try {
            template_json = read_json_object(paths_.global_path);
        } catch (const std::exception& e) {
            manager_logger()->warn("复制全局配置模板失败: {}，将创建默认配置", e.what());
        }
    }
    bool created = false;
    rewrite(paths_.user_path, USER_FILE_MODE, [&](const FileState& state) -> std::optional<Json> {
        // The first test was made without the lock, so it is repeated here, where no other store
        // can create the file in between.
        if (state.kind != Kind::missing)
            return std::nullopt;  // another process was quicker
        created = true;
        // Copied as raw JSON, so keys the model does not know survive. Keys the template lacks are
        // not filled in here; validate_and_update_config does that.
        if (template_json)
            return template_json;
        manager_logger()->info("创建默认用户配置");
        return ConfigModel{}.to_dict();
    });
    if (created && template_json)
        manager_logger()->info("已从全局模板复制配置到用户目录");
    // Also needed when another process created the file: the record in memory dates from before it
    // existed. A store bound to the template keeps its own record.
    if (bound_to_user_file())
        load();
    return created;
}

bool ConfigManager::validate_and_update_config() {
    // A user file created just now counts as a change, and the completion below is left to a later
    // call.
    if (bound_to_user_file() && ensure_user_config_exists())
        return true;
    bool changed = false;
    bool completed = false;
    rewrite(config_path, new_file_mode_, [&](const FileState& state) -> std::optional<Json> {
        switch (state.kind) {
            case Kind::missing:
                manager_logger()->info("配置文件不存在，创建默认配置");
                changed = true;
                return data.to_dict();
            case Kind::unreadable:
                if (state.parse_error)
                    manager_logger()->error("配置文件格式错误，将重置为默认配置: {}",
                                            state.problem);
                else
                    manager_logger()->error("配置文件读取失败，将重置为默认配置: {}",
                                            state.problem);
                // Returning content makes rewrite keep the unreadable file aside before it writes
                // these defaults.
                data = ConfigModel{};
                changed = true;
                return data.to_dict();
            case Kind::readable:
                break;
        }
        // The completion works on the raw JSON and not on the record, so keys unknown to the model
        // stay in the file.
        Json json = state.json;
        if (!complete_missing(json, ConfigModel{}.to_dict(), "")) {
            manager_logger()->info("配置文件完整，无需更新");
            // Nothing is written, but the record still takes over what the file holds, which may
            // be newer than the last load.
            data = state.record;
            return std::nullopt;
        }
        data = ConfigModel::from_dict(json);
        changed = completed = true;
        return json;
    });
    // Logged only after rewrite has returned, because a failed write throws and must not be
    // reported as saved.
    if (completed)
        manager_logger()->info("配置文件已更新并保存");
    publish_secrets();
    return changed;
}

// Writes the record in memory to the template path, whichever file this store is bound to. A
// failure is logged and returned as false instead of being thrown, unlike in the other methods
// that write.
bool ConfigManager::create_global_template() {
    try {
        // Every user reads the template: 0644.
        rewrite(paths_.global_path, TEMPLATE_FILE_MODE,
                [this](const FileState&) { return std::optional<Json>(data.to_dict()); });
    } catch (const std::exception&) {
        log::log_exception(manager_logger(), "创建全局配置模板失败");
        return false;
    }
    manager_logger()->info("全局配置模板已创建: {}", paths_.global_path.string());
    return true;
}

}  // namespace tavik::config
