#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavik::config {
class ConfigManager;
}

namespace tavik::cli {

// Runs the subcommand named by `argv` (the arguments after the program name).
// Returns its exit status, or nothing when `argv` is empty.
std::optional<int> dispatch_cli(const std::vector<std::string>& argv,
                                config::ConfigManager& config_manager);

// The whole program: configuration, language, dispatch or the terminal application.
int run_main(int argc, char** argv);

}  // namespace tavik::cli
