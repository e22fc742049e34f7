/*
 * Installs the assistant's agents into the data directory of the local service. run_initialisation
 * sets up the tool servers, stops the service, writes a template for each usable tool
 * configuration, then the agents that refer to those templates, and starts the service again. The
 * map from configuration directory to server key, built by write_mcp_templates, is what links the
 * two kinds of files. Single failures are reported and skipped where the rest can go on;
 * initialize_agents turns the others into a failed status and brings a stopped service back up.
 * Progress goes to the caller's state and callback through report, which works only once
 * initialize_agents has set them.
 */
#include "deployment/agent.hpp"
#include "deployment/host_files.hpp"
#include "deployment/host_paths.hpp"

#include <sys/stat.h>

#include <toml++/toml.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "backend/vorla/services/user.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "runtime/task_set.hpp"
#include "sys/files.hpp"

namespace tavik::deployment {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Beside each agent directory a deployment writes: the agent's name, so the
// next deployment rewrites that directory instead of adding another.
constexpr std::string_view AGENT_MARKER = ".tavik-deployment";
// Longer names no file system takes as one path component.
constexpr std::size_t MAX_NAME_BYTES = 255;

// A file written from `source` in the tool-service centre is as readable as
// its source: a tool server's "env" or "headers" may hold tokens, which must
// not become readable to everybody on their way into the data directory.
mode_t mode_after(const fs::path& source) {
    struct stat info {};
    // Only the read bit for others counts: 0644 gives 0644, while 0640 gives 0600. A source that
    // cannot be examined gives the stricter mode.
    if (::stat(source.c_str(), &info) == 0 && (info.st_mode & S_IROTH))
        return 0644;
    return 0600;
}

// Fails with the reason when the directory `below` the data directory
// cannot take new files.
void ensure_writable_directory(const fs::path& data_dir, const fs::path& below) {
    // A real write is tried instead of looking at permission bits, because those do not show a
    // read-only mount or a full disk. The probe is removed again at once.
    const std::string probe = ".tavik-write-test";
    HostDirectory directory(data_dir, below);
    directory.write_file(probe, "", 0600);
    directory.remove_file(probe);
}

}  // namespace

// "files" and ".files" pass; "", ".", "..", "a/b" and names over 255 bytes do not. A NUL byte is
// refused because system calls end a path there, so the name used would differ from the name
// checked.
bool plain_path_component(std::string_view name) {
    return !name.empty() && name.size() <= MAX_NAME_BYTES && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string join_names(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty())
            text += ", ";
        text += name;
    }
    return text;
}

// The data directory and the user name are determined once, here, so a run writes to the same
// place throughout. An unknown user name becomes an empty author.
AgentManager::AgentManager(asio::any_io_executor executor, const DeploymentEnvironment& environment,
                           HostCommands commands)
    : executor_(std::move(executor)),
      env_(environment),
      commands_(std::move(commands)),
      mcp_center_(environment.host.mcp_center),
      data_dir_(resolve_data_dir(environment.host)),
      user_name_(vorla::local_user_name().value_or("")),
      logger_(log::get_logger("tavik.deployment.agent")) {}

// Runs while the constructor is still initialising members, so it gets its own logger instead of
// using logger_.
fs::path AgentManager::resolve_data_dir(const HostPaths& host) {
    auto logger = log::get_logger("tavik.deployment.agent");
    std::error_code error;
    if (fs::exists(host.corvel_config, error)) {
        try {
            auto document = toml::parse(read_host_file(host.corvel_config));
            // A missing key, a value that is not a text and an empty text all lead to the default
            // directory at the end.
            if (auto dir = document["deploy"]["data_dir"].value<std::string>();
                dir && !dir->empty()) {
                logger->info("从配置文件读取数据目录: {}", *dir);
                return fs::path(*dir);
            }
        } catch (const std::exception& e) {
            logger->warn("读取 {} 失败，使用默认数据目录: {}", host.corvel_config.string(),
                         e.what());
            return host.default_data_dir;
        }
    }
    logger->info("使用默认数据目录: {}", host.default_data_dir.string());
    return host.default_data_dir;
}

void AgentManager::report(const std::string& message) {
    // The line is stored before the callback runs, so the callback sees it in the state it is
    // handed. The callback may be empty.
    state_->add_log(message);
    if (*progress_)
        (*progress_)(*state_);
}

// Shows the user the exact reason for this one kind of error. Callers keep the text of other
// errors in the log and report a general line.
void AgentManager::report_refusal(const std::exception& error) {
    if (dynamic_cast<const PlantedLinkError*>(&error) != nullptr)
        report("    [red]" + std::string(error.what()) + "[/red]");
}

asio::awaitable<AgentInitStatus> AgentManager::initialize_agents(DeploymentState& state,
                                                                 const ProgressCallback& progress) {
    // Only the addresses are kept, so the caller's state and callback must outlive this coroutine.
    state_ = &state;
    progress_ = &progress;
    // co_await is not allowed inside a catch handler, so the exception is stored here and the
    // restart happens after the block.
    std::exception_ptr failure;
    AgentInitStatus status = AgentInitStatus::FAILED;
    try {
        status = co_await run_initialisation();
    } catch (...) {
        failure = std::current_exception();
        // A cancelled run must end as cancelled and not as a failed installation, so the exception
        // goes on and no restart is tried.
        if (runtime::is_cancellation(failure))
            throw;
    }
    if (failure)
        log::log_exception(logger_, "智能体初始化失败", failure);
    if (!failure && status != AgentInitStatus::FAILED)
        co_return status;
    // A failed initialisation must not leave the service down: the one that
    // ran before this step still works with its old data.
    if (corvel_stopped_) {
        report(_("[yellow]智能体初始化未完成，重新启动 corvel 服务[/yellow]"));
        const bool started = co_await start_corvel_service();
        if (!started)
            report(_("[yellow]启动 corvel 服务失败，请手动检查[/yellow]"));
    }
    // Only a thrown failure gets this closing line; a failure that was returned as a status does
    // not.
    if (failure)
        report("[red]" + _("智能体初始化失败") + "[/red]");
    co_return AgentInitStatus::FAILED;
}

bool AgentManager::data_directories_writable() {
    // Tests the two directories that will receive files and stops at the first that fails, naming
    // it to the user.
    for (const fs::path& below : {template_below(), app_below()}) {
        try {
            ensure_writable_directory(data_dir_, below);
        } catch (const std::exception& e) {
            logger_->error("数据目录不可写 {}: {}", (data_dir_ / below).string(), e.what());
            report_refusal(e);
            report(
                _("[red]数据目录不可写: {path}[/red]", {{"path", (data_dir_ / below).string()}}));
            return false;
        }
    }
    return true;
}

asio::awaitable<AgentInitStatus> AgentManager::run_initialisation() {
    report(_("[bold blue]开始初始化智能体...[/bold blue]"));
    // These steps come before the service is stopped, so a failure in one of them ends the run
    // without having taken it down.
    if (!co_await install_service_files())
        co_return AgentInitStatus::FAILED;
    if (!co_await start_mcp_servers())
        co_return AgentInitStatus::FAILED;
    if (!co_await verify_mcp_services())
        co_return AgentInitStatus::FAILED;
    // Checked while the service still runs: a directory that cannot be
    // written must not cost the host its service.
    if (!data_directories_writable())
        co_return AgentInitStatus::FAILED;
    // A failed stop is only a warning: the files can be written while the service runs, and the
    // start further down is tried all the same.
    if (!co_await stop_corvel_service())
        report(_("[yellow]停止 corvel 服务失败，但继续执行[/yellow]"));

    auto servers = write_mcp_templates();
    // Without a template no agent could resolve a tool server, so the run ends here and
    // initialize_agents restarts the service.
    if (servers.empty())
        co_return AgentInitStatus::FAILED;
    // Templates and agents are both on disk before the service is started again.
    auto default_app = write_agents(servers);

    if (!co_await start_corvel_service())
        report(_("[yellow]启动 corvel 服务失败，请手动检查[/yellow]"));
    // From here on the run counts as a success: a service that did not start, or a list without a
    // usable agent, is reported as a warning only.
    if (default_app) {
        store_default_app(*default_app);
    } else {
        report(_("[yellow]未能创建任何智能体[/yellow]"));
    }
    co_return AgentInitStatus::SUCCESS;
}

void AgentManager::store_default_app(const std::string& app_id) {
    try {
        // Opened now: the store must hold what the deployment saved so far.
        config::ConfigManager user(env_.config);
        // Saves at once and changes only this key in the user's file. A failure costs the default
        // setting but not the agents, which are already written, so it does not fail the run.
        user.set_default_app(app_id);
    } catch (const std::exception& e) {
        logger_->error("写入默认 App 失败: {}", e.what());
        report(_("[bold yellow]智能体初始化完成，但默认 App 未写入配置[/bold yellow]"));
        return;
    }
    report(_("[bold green]智能体初始化完成! 默认 App ID: {app_id}[/bold green]",
             {{"app_id", app_id}}));
}

std::vector<std::pair<std::string, McpConfig>> AgentManager::load_mcp_configs() {
    report(_("[cyan]加载 MCP 配置文件...[/cyan]"));
    auto configs = McpConfigLoader(mcp_config_dir()).load_all_configs();
    if (configs.empty())
        report(_("[yellow]未找到 MCP 配置[/yellow]"));
    report(_("[green]成功加载 {count} 个 MCP 配置[/green]", {{"count", configs.size()}}));
    return configs;
}

// Returns the server key for each configuration directory that was written. A directory "files"
// whose first server is called "file-tool" gives servers["files"] = "file-tool"; applications name
// the directory, while their metadata needs the key.
std::map<std::string, std::string> AgentManager::write_mcp_templates() {
    report(_("[cyan]写入 MCP 配置到文件系统...[/cyan]"));
    std::map<std::string, std::string> servers;
    std::set<std::string> taken;
    std::size_t written = 0;
    for (const auto& [directory_name, config] : load_mcp_configs()) {
        const fs::path source = mcp_config_dir() / directory_name / "config.json";
        // A configuration without servers is filed under the name of its directory.
        std::string key =
            config.mcp_servers.empty() ? directory_name : config.mcp_servers.front().first;
        // Two configurations with one key would write to the same directory. This is thrown
        // outside the try block below, so it ends the whole run instead of skipping one entry.
        if (taken.count(key)) {
            std::string message =
                _("检测到重复的 mcpServers 内部键名: {server_id}。多个 MCP "
                  "配置不能共用同一个键名，否则会发生覆盖。请修改 "
                  "/usr/lib/corvel/mcp_center/mcp_config 下对应配置，使其键名唯一。",
                  {{"server_id", key}});
            report("[red]" + message + "[/red]");
            throw ConfigError(message);
        }
        // Recorded before the name is checked and the file is written, so a second use of the key
        // is found even when the first one fails.
        taken.insert(key);
        // The key names a directory below the data directory; one that is
        // not a single plain name could write anywhere.
        if (!plain_path_component(key)) {
            logger_->error("MCP 服务键名不能用作目录名: {}", key);
            report(_("    [red]{name} 的 MCP ID 不能用作目录名: {mcp_id}[/red]",
                     {{"name", config.name}, {"mcp_id", key}}));
            continue;
        }
        try {
            // A configuration that fails gets no entry in servers, and the agents that name it
            // later report it as missing.
            if (auto written_key = write_mcp_template(config, key, mode_after(source))) {
                servers[directory_name] = *written_key;
                ++written;
            }
        } catch (const std::exception& e) {
            logger_->error("处理 MCP 配置 {} 失败: {}", config.name, e.what());
            report(_("  [red]处理 {name} 失败[/red]", {{"name", config.name}}));
        }
    }
    report(_("[green]MCP 配置写入完成，成功 {count} 个[/green]", {{"count", written}}));
    return servers;
}

std::optional<std::string> AgentManager::write_mcp_template(const McpConfig& config,
                                                            const std::string& server_key,
                                                            mode_t mode) {
    report(_("  [blue]写入 {name}...[/blue]", {{"name", config.name}}));
    // The first server is also the one whose key write_mcp_templates chose, so key and settings
    // belong together.
    if (config.mcp_servers.size() > 1) {
        logger_->warn("{} 含有 {} 个 MCP 服务，只写入第一个: {}", config.name,
                      config.mcp_servers.size(), server_key);
    }
    OrderedJson settings =
        config.mcp_servers.empty() ? OrderedJson::object() : config.mcp_servers.front().second;
    // This full path is for messages only. The write goes through HostDirectory, which is given
    // the root and the part below it separately.
    fs::path directory = template_dir() / server_key;
    try {
        HostDirectory written(data_dir_, template_below() / server_key);
        written.write_file(
            "config.json",
            template_text(tool_service_template(config, server_key, settings, user_name_)), mode);
    } catch (const std::exception& e) {
        logger_->error("写入 MCP 模板 {} 失败: {}", directory.string(), e.what());
        report_refusal(e);
        report(_("  [red]{name} 写入失败[/red]", {{"name", config.name}}));
        return std::nullopt;
    }
    report(_("  [green]{name} 写入成功 (MCP ID: {mcp_id}) -> {path}[/green]",
             {{"name", config.name}, {"mcp_id", server_key}, {"path", directory.string()}}));
    return server_key;
}

// Nothing returned means that the list could not be read; an empty vector means that it was read
// and names no application.
std::optional<std::vector<AppConfig>> AgentManager::load_app_configs() {
    report(_("[cyan]加载应用配置文件...[/cyan]"));
    fs::path file = app_list_file();
    std::error_code error;
    if (!fs::exists(file, error)) {
        report(_("[red]应用配置文件不存在: {path}[/red]", {{"path", file.string()}}));
        return std::nullopt;
    }
    std::vector<AppConfig> apps;
    try {
        apps = parse_app_configs(read_host_file(file));
    } catch (const std::exception& e) {
        logger_->error("加载应用配置失败 {}: {}", file.string(), e.what());
        report(_("[red]加载应用配置失败[/red]"));
        return std::nullopt;
    }
    report(_("[green]成功加载 {count} 个应用配置[/green]", {{"count", apps.size()}}));
    return apps;
}

std::optional<std::string> AgentManager::write_agents(
    const std::map<std::string, std::string>& servers) {
    report(_("[cyan]写入智能体元数据到文件系统...[/cyan]"));
    auto apps = load_app_configs();
    if (!apps)
        return std::nullopt;
    // The first agent written becomes the default, not the first one listed: when the first
    // application has no usable tool server, the second takes its place.
    std::optional<std::string> default_app;
    std::size_t written = 0;
    // Collected before the loop, so it holds only directories of previous runs and none written by
    // this one.
    auto earlier = agents_of_earlier_runs();
    // The metadata is derived from the application list, so the agents' files share that file's
    // readability.
    const mode_t mode = mode_after(app_list_file());
    for (const auto& app : *apps) {
        try {
            if (auto id = write_agent(app, servers, earlier, mode)) {
                ++written;
                if (!default_app)
                    default_app = id;
            }
        } catch (const std::exception& e) {
            logger_->error("创建智能体 {} 元数据失败: {}", app.name, e.what());
            report(_("  [red]创建 {name} 元数据失败[/red]", {{"name", app.name}}));
        }
    }
    if (written > 0)
        report(_("[green]成功创建 {count} 个智能体[/green]", {{"count", written}}));
    return default_app;
}

// Maps an agent's name, as stored in its marker, to its directory name, which is its id. A
// directory "123" with a marker reading "Helper" gives ids["Helper"] = "123".
std::map<std::string, std::string> AgentManager::agents_of_earlier_runs() {
    std::map<std::string, std::string> ids;
    std::error_code error;
    // With the error code a missing directory gives an empty iteration instead of an exception, as
    // on a first deployment.
    for (const auto& entry : fs::directory_iterator(app_dir(), error)) {
        const fs::path marker = entry.path() / AGENT_MARKER;
        // A directory without a marker was not written by a deployment, so it is never picked for
        // rewriting.
        if (!entry.is_directory(error) || !host_path_exists(marker))
            continue;
        try {
            // emplace keeps the first entry when two directories carry the same name. A marker
            // that cannot be read is passed over, and its agent then gets a new id.
            ids.emplace(sys::read_regular_file(marker, MAX_HOST_FILE_BYTES, sys::Links::refuse),
                        entry.path().filename().string());
        } catch (const std::exception& e) {
            logger_->warn("读取 {} 失败: {}", marker.string(), e.what());
        }
    }
    return ids;
}

std::optional<std::string> AgentManager::write_agent(
    const AppConfig& app, const std::map<std::string, std::string>& servers,
    std::map<std::string, std::string>& earlier, mode_t mode) {
    report(_("[magenta]创建智能体元数据: {name}[/magenta]", {{"name", app.name}}));
    std::vector<std::string> resolved;
    std::vector<std::string> missing;
    for (const auto& path : app.mcp_path) {
        // Missing servers are tolerated as long as one is found: with two paths and one match the
        // agent is written with that one and a warning names the other.
        if (auto it = servers.find(path); it != servers.end())
            resolved.push_back(it->second);
        else
            missing.push_back(path);
    }
    if (!missing.empty()) {
        report(_("  [yellow]警告: 以下 MCP 服务未找到: {services}[/yellow]",
                 {{"services", join_names(missing)}}));
    }
    if (resolved.empty()) {
        report(_("  [red]{name} 没有可用的 MCP 服务[/red]", {{"name", app.name}}));
        return std::nullopt;
    }
    AppMetadata metadata;
    // An agent an earlier deployment wrote keeps its id and directory, so a
    // retry replaces it and the users' default agent stays valid.
    if (auto it = earlier.find(app.name); it != earlier.end()) {
        metadata.id = it->second;
        // Each earlier id is used once. A second application of the same name finds no entry and
        // gets a new id, instead of overwriting the agent just written.
        earlier.erase(it);
    } else {
        metadata.id = boost::uuids::to_string(boost::uuids::random_generator()());
    }
    metadata.name = app.name;
    metadata.description = app.description;
    metadata.author = user_name_;
    metadata.app_type = app.app_type;
    metadata.published = app.published;
    metadata.history_len = app.history_len;
    metadata.mcp_service = std::move(resolved);
    metadata.hashes = app.hashes;
    metadata.links = app.links;
    metadata.first_questions = app.first_questions;
    metadata.permission = app.permission;
    fs::path directory = app_dir() / metadata.id;
    try {
        HostDirectory written(data_dir_, app_below() / metadata.id);
        // The marker comes second, so a new directory is marked only once its metadata is in
        // place. It holds the bare name, because the next deployment compares the whole content
        // with app.name.
        written.write_file("metadata.yaml", metadata_yaml(metadata), mode);
        written.write_file(std::string(AGENT_MARKER), app.name, mode);
    } catch (const std::exception& e) {
        logger_->error("写入智能体元数据 {} 失败: {}", directory.string(), e.what());
        report_refusal(e);
        report(_("  [red]{name} 元数据创建失败[/red]", {{"name", app.name}}));
        return std::nullopt;
    }
    report(_("  [green]{name} 元数据创建成功 (ID: {app_id})[/green]",
             {{"name", app.name}, {"app_id", metadata.id}}));
    return metadata.id;
}

}  // namespace tavik::deployment
