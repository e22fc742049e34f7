/*
 * Lets the user pick an agent in a small full-screen program and hands the choice to the
 * configuration. select_agent() refuses any backend but CORVEL, fetches the agents on a
 * short-lived io_context, then calls run_agent_selector(), whose ProgramRuntime has its own loop.
 * Errors are logged, printed and turned into status 1.
 */
#include "app/tools/agent_selector_app.hpp"

#include "app/program_runtime.hpp"

#include <ostream>

#include <boost/asio/io_context.hpp>
#include <ftxui/component/component.hpp>

#include "app/dialogs/agent.hpp"
#include "app/ui/app_loop.hpp"
#include "app/ui/footer.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/event_loop.hpp"
#include "tool/noska_select_agent.hpp"

namespace tavik::app::tools {
namespace {

log::Logger agent_selector_app_logger() {
    return log::get_logger("tavik.tool.select_agent");
}

}  // namespace

std::optional<tool::AgentEntry> run_agent_selector(const std::vector<tool::AgentEntry>& agent_list,
                                                   const tool::AgentEntry& current_agent) {
    ProgramRuntime runtime;
    auto& loop = runtime.loop();
    std::optional<tool::AgentEntry> selected;
    loop.keys().bind({"escape", "quit", _("退出"), [&runtime] { runtime.exit(); }});
    dialogs::open_agent_selection_dialog(loop.screens(), agent_list, current_agent,
                                         [&](std::optional<tool::AgentEntry> chosen) {
                                             // An empty answer does not end the program; the
                                             // escape binding above still does.
                                             if (!chosen)
                                                 return;
                                             // Stored before exit(), so the choice is in place
                                             // when run() returns.
                                             selected = std::move(chosen);
                                             runtime.exit();
                                         });
    auto& screens = loop.screens();
    // A signal or a vanished terminal chooses nothing.
    if (runtime.run(ftxui::Renderer([&screens] {
            return ftxui::vbox({ftxui::filler(), ui::footer(screens.active_bindings())});
        })) != 0)
        selected.reset();
    // After exit() the status is 0 and the choice stands; SIGTERM gives 128 + 15 = 143, which
    // clears even a choice already made.
    return selected;
}

int select_agent(config::ConfigManager& config, std::ostream& out, std::ostream& err) {
    log::setup_logging(&config);
    if (config.get_backend() != config::Backend::CORVEL) {
        err << _("错误: 智能体功能需要使用 Corvel") << "\n";
        err << _("请先运行以下命令切换后端：") << "\n";
        err << _("  tavik-assistant  # 然后按下 Ctrl+S 进入设置界面切换到 Corvel") << "\n";
        return 1;
    }
    try {
        boost::asio::io_context io;
        const auto agents = runtime::run_until_complete(
            io, tool::get_agent_list(io.get_executor(), config, agent_selector_app_logger()));
        const auto current = tool::get_current_agent(config, agents);
        const auto selected = run_agent_selector(agents, current);
        // An empty selection is passed on as well, and the status is still 0.
        tool::handle_agent_selection(config, selected, out);
        return 0;
    } catch (const std::exception& e) {
        log::log_exception(agent_selector_app_logger(), "智能体选择功能发生错误");
        err << _("错误: {error}", {{"error", e.what()}}) << "\n";
        return 1;
    }
}

}  // namespace tavik::app::tools
