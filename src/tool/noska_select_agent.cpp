/*
 * Builds the list of agents to choose from, finds the configured one in it and stores a new
 * choice. The plain entry, whose id is empty, ties these together: it opens the list, stands in
 * when the configured id is not listed, and is stored as an empty default app.
 */
#include "tool/noska_select_agent.hpp"

#include <algorithm>
#include <exception>

#include "backend/capabilities.hpp"
#include "backend/factory.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"

namespace tavik::tool {

AgentEntry plain_agent_entry() {
    return {"", _("智能问答")};
}

boost::asio::awaitable<std::vector<AgentEntry>> get_agent_list(
    boost::asio::any_io_executor executor, config::ConfigManager& config_manager,
    const log::Logger& logger) {
    // The plain entry goes in before the service is asked, so the list is never empty, whatever
    // the listing gives.
    std::vector<AgentEntry> agents{plain_agent_entry()};
    // Throws only for a backend the configuration cannot hold.
    auto client = backend::BackendFactory::create_client(executor, config_manager);
    auto* service = client->agents();
    // Starts out as an error, so a backend without an agent service takes the same warning branch
    // as a failed listing.
    backend::AgentListing listed(boost::system::in_place_error,
                                 "the configured backend offers no agents");
    if (service != nullptr)
        listed = co_await service->list_agents();
    if (listed) {
        std::size_t appended = 0;
        for (auto& agent : *listed) {
            // An agent with an empty id could not be told from the plain entry once stored.
            if (agent.id.empty() || agent.name.empty())
                continue;
            agents.push_back({std::move(agent.id), std::move(agent.name)});
            ++appended;
        }
        logger->info("成功获取到 {} 个智能体", appended);
    } else {
        logger->warn("获取智能体列表失败，使用默认选项: {}", listed.error());
    }
    // The list is complete by now, so a failure to close is only logged and the agents are still
    // returned.
    try {
        co_await client->close();
    } catch (const std::exception& e) {
        logger->debug("关闭客户端失败: {}", e.what());
    }
    co_return agents;
}

AgentEntry get_current_agent(const config::ConfigManager& config_manager,
                             const std::vector<AgentEntry>& agent_list) {
    const std::string& configured = config_manager.get_default_app();
    auto found = std::find_if(agent_list.begin(), agent_list.end(),
                              [&](const AgentEntry& entry) { return entry.id == configured; });
    // An id that is no longer listed yields the plain entry; the configuration itself stays
    // unchanged.
    return found != agent_list.end() ? *found : plain_agent_entry();
}

void handle_agent_selection(config::ConfigManager& config_manager,
                            const std::optional<AgentEntry>& selected_agent, std::ostream& out) {
    if (!selected_agent) {
        out << _("已取消选择") << "\n";
        return;
    }
    // Stored first, so the confirmation is not printed if storing throws.
    config_manager.set_default_app(selected_agent->id);
    out << _("✓ 默认智能体已设置为: {name}", {{"name", selected_agent->name}}) << "\n";
    if (!selected_agent->id.empty())
        out << _("  App ID: {app_id}", {{"app_id", selected_agent->id}}) << "\n";
    else
        out << _("  已设置为智能问答模式（无智能体）") << "\n";
}

}  // namespace tavik::tool
