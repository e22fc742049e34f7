#pragma once

// The `set-default agent` command: the agent selection dialog over an empty
// window, and the choice stored as the default app.

#include <iosfwd>
#include <optional>
#include <vector>

#include "tool/agent_entry.hpp"

namespace tavik::config {
class ConfigManager;
}

namespace tavik::app::tools {

// Shows the dialog starting on `current_agent`. Enter in the dialog chooses
// and ends the window; Escape closes only the dialog, and a second Escape
// leaves without a choice.
std::optional<tool::AgentEntry> run_agent_selector(const std::vector<tool::AgentEntry>& agent_list,
                                                   const tool::AgentEntry& current_agent);

// The whole command; returns the exit status.
int select_agent(config::ConfigManager& config, std::ostream& out, std::ostream& err);

}  // namespace tavik::app::tools
