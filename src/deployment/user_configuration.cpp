// After a successful deployment: the user's configuration and the global
// template point at the new service.

#include <optional>

#include "deployment/global_template.hpp"
#include "deployment/host_files.hpp"
#include "deployment/service.hpp"
#include "i18n/manager.hpp"
#include "runtime/task_set.hpp"

namespace tavik::deployment {

namespace asio = boost::asio;
namespace fs = std::filesystem;

asio::awaitable<void> DeploymentService::configure_users(const DeploymentConfig& config,
                                                         const ProgressCallback& progress) {
    std::optional<config::ConfigModel> saved;
    std::string error;
    try {
        // A store opened now, not at the start: the readiness probe has saved
        // the login token and the agent step the default agent since, and
        // each setter writes only its own key over what is in the file.
        config::ConfigManager user(env_.config);
        user.set_base_url(config.llm.endpoint);
        user.set_model(config.llm.model);
        user.set_api_key(config.llm.api_key);
        user.set_llm_chat_model(chat_model_id(config.llm));
        saved = user.data;
    } catch (const std::exception& e) {
        logger_->error("更新用户配置失败: {}", e.what());
        error = e.what();
    }
    if (!saved) {
        // The template copies what the user has; with that unknown, the
        // template other users have now is better than defaults.
        log_and_report(_("⚠ 更新用户配置失败: {error}", {{"error", error}}), progress);
        state.add_log(_("⚠ 配置模板创建异常，可能影响其他用户使用"));
        co_return;
    }
    const config::ConfigModel shared = without_secrets(*saved);
    bool written = false;
    std::exception_ptr failure;
    try {
        written = co_await write_global_template(shared);
    } catch (...) {
        failure = std::current_exception();
        if (runtime::is_cancellation(failure))
            throw;
    }
    if (failure) {
        log::log_exception(logger_, "创建全局配置模板时发生异常", failure);
        try {
            std::rethrow_exception(failure);
        } catch (const PlantedLinkError& e) {
            log_and_report("    [red]" + std::string(e.what()) + "[/red]", progress);
        } catch (...) {
        }
        state.add_log(_("⚠ 配置模板创建异常，可能影响其他用户使用"));
    } else if (written) {
        state.add_log(_("✓ 全局配置模板创建成功，其他用户可正常使用"));
    } else {
        state.add_log(_("⚠ 全局配置模板创建失败，可能影响其他用户使用"));
    }
}

asio::awaitable<bool> DeploymentService::write_global_template(const config::ConfigModel& data) {
    const fs::path target = env_.config.global_path;
    if (is_symbolic_link(target))
        throw PlantedLinkError(target);
    if (env_.running_as_root)
        co_return install_global_template(data, env_.config);
    StagedGlobalTemplate staged(data, env_.config);
    if (!staged.written())
        co_return false;
    // Installed root-owned beside the target and renamed over it, so readers
    // never see a half-written template.
    const fs::path incoming = target.parent_path() / ("." + target.filename().string() + ".new");
    std::vector<std::string> install{"sudo",
                                     "-n",
                                     "install",
                                     "-D",
                                     "-o",
                                     "root",
                                     "-g",
                                     "root",
                                     "-m",
                                     "0644",
                                     staged.file().string(),
                                     incoming.string()};
    auto installed = co_await commands_.run(std::move(install));
    if (!installed.ok()) {
        logger_->error("安装全局配置模板失败: {}", installed.err);
        co_return false;
    }
    std::vector<std::string> rename{"sudo", "-n", "mv", "-f", incoming.string(), target.string()};
    auto renamed = co_await commands_.run(std::move(rename));
    if (!renamed.ok()) {
        logger_->error("安装全局配置模板失败: {}", renamed.err);
        co_return false;
    }
    logger_->info("全局配置模板已创建: {}", target.string());
    co_return true;
}

}  // namespace tavik::deployment
