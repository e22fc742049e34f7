#pragma once

// Choosing the default agent: the agents offered, the one configured, and
// storing and reporting a choice. The window that asks lives in app/.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "log/manager.hpp"
#include "tool/agent_entry.hpp"

namespace tavik::config {
class ConfigManager;
}

namespace tavik::tool {

// The plain entry first, then every published agent that has an id and a
// name, in the service's order. When the agents cannot be listed (the
// configured backend offers none, or the service fails) only the plain
// entry, after a warning in the log.
boost::asio::awaitable<std::vector<AgentEntry>> get_agent_list(
    boost::asio::any_io_executor executor, config::ConfigManager& config_manager,
    const log::Logger& logger);

// The listed entry whose id is the configured default app, else the plain one.
AgentEntry get_current_agent(const config::ConfigManager& config_manager,
                             const std::vector<AgentEntry>& agent_list);

// Stores the chosen agent as the default app and says so on `out`; without
// a choice only says that nothing was chosen.
void handle_agent_selection(config::ConfigManager& config_manager,
                            const std::optional<AgentEntry>& selected_agent, std::ostream& out);

}  // namespace tavik::tool
