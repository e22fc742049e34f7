#pragma once

#include <iosfwd>

namespace tavik::config {
class ConfigManager;
}

namespace tavik::app::tools {

// The `llm` command: the superuser check, the model configuration window,
// and the service restart after a change. Returns the exit status.
int llm_config(config::ConfigManager& config, std::ostream& out, std::ostream& err);

}  // namespace tavik::app::tools
