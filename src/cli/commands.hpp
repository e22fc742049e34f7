#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/version.hpp"

namespace tavik::cli {

inline constexpr std::string_view DOCS_URL = "https://docs.tavik.dev/assistant";

inline constexpr std::string_view CMD_HELP = "help";
inline constexpr std::string_view CMD_VERSION = "version";
inline constexpr std::string_view CMD_INIT = "init";
inline constexpr std::string_view CMD_LOGS = "logs";
inline constexpr std::string_view CMD_LLM = "llm";
inline constexpr std::string_view CMD_SET_DEFAULT = "set-default";
inline constexpr std::string_view CMD_COMPLETION = "completion";

inline const std::vector<std::string_view> HELP_ALIASES = {"help", "-h", "--help"};
inline const std::vector<std::string_view> VERSION_ALIASES = {"-V", "--version", "version"};

// One row of the root help. `summary` is a message id unless `fixed`.
struct CommandInfo {
    std::string_view name;
    std::string_view summary;
    bool fixed = false;
};

struct CommandGroup {
    std::string_view title;  // message id
    std::vector<CommandInfo> commands;
};

const std::vector<CommandGroup>& command_groups();

// "tavik-assistant 2.0.0"
std::string version_line();

// Maps the help and version aliases to their commands.
std::string_view resolve_alias(std::string_view first_argument);

}  // namespace tavik::cli
