#pragma once

#include <string>
#include <vector>

#include "cli/commands.hpp"

namespace tavik::config {
class ConfigManager;
}

namespace tavik::cli {

// Each handler takes the arguments after its command and returns the exit status.
int handle_help(const Args& args);
int handle_version(const Args& args);
int handle_init(const Args& args, config::ConfigManager& config);
// The question of the words and the piped input; the answer on standard output.
int handle_ask(const Args& args, config::ConfigManager& config);
int handle_logs(const Args& args, config::ConfigManager& config);
int handle_llm(const Args& args, config::ConfigManager& config);
int handle_set_default(const Args& args, config::ConfigManager& config);
int handle_completion(const Args& args);

// What `help <command>` prints for each command; `args` are the words after
// the command's name. Each returns the exit status.
int print_root_help_status();
int help_init(const Args& args);
int help_ask(const Args& args);
int help_logs(const Args& args);
int help_llm(const Args& args);
int help_set_default(const Args& args);
int help_completion(const Args& args);

int show_logs(config::ConfigManager& config, int max_lines = 1000);
// The newest `max_entries` entries of the audit trail as a table.
int show_audit(int max_entries);
int set_log_level(config::ConfigManager& config, const std::string& level);

// Status 2 with the unknown-command message and the root help.
int unknown_command(const std::string& command);

}  // namespace tavik::cli
