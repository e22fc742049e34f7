/*
 * Runs the command in stages: logging, permission check, window, and a service restart when the
 * window reports a change. A refused permission, an interrupted window or an exception from the
 * later stages gives status 1. Leaving without a change gives 0, and so does a finished change
 * whose restart failed.
 */
#include "app/tools/llm_config.hpp"

#include <boost/asio/io_context.hpp>
#include <ostream>

#include "app/tools/llm_config_app.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/event_loop.hpp"
#include "tool/noska_llm_config.hpp"

namespace tavik::app::tools {
namespace {

log::Logger llm_config_logger() {
    return log::get_logger("tavik.tool.llm_config");
}

// Drives the restart coroutine on an io_context of its own and blocks until it ends. It is called
// after the window's run has returned.
tool::RestartResult restart_service() {
    boost::asio::io_context io;
    return runtime::run_until_complete(io, tool::restart_corvel_service());
}

}  // namespace

int llm_config(config::ConfigManager& config, std::ostream& out, std::ostream& err) {
    log::setup_logging(&config);
    llm_config_logger()->info("启动 LLM 配置工具");
    const auto permission = tool::check_admin_permission();
    if (!permission.allowed) {
        err << _("错误：无法启动 LLM 配置工具") << "\n";
        for (const auto& error : permission.errors)
            err << "  - " << error << "\n";
        return 1;
    }
    try {
        const LLMConfigOutcome outcome = run_llm_config_application(config);
        // Tested before `changed`, so an interrupted run returns 1 without reaching the restart.
        if (outcome.interrupted) {
            err << "\n" << _("配置已取消") << "\n";
            return 1;
        }
        if (!outcome.changed) {
            out << _("LLM 配置管理已退出") << "\n";
            return 0;
        }
        // A failed restart is reported but the configuration itself is done.
        const tool::RestartResult restart = restart_service();
        (restart.success ? out : err) << restart.message << "\n";
        out << _("✓ LLM 配置管理完成") << "\n";
        return 0;
    } catch (const std::exception& e) {
        log::log_exception(llm_config_logger(), "LLM 配置工具发生异常");
        err << _("错误：{error}", {{"error", e.what()}}) << "\n";
        return 1;
    }
}

}  // namespace tavik::app::tools
