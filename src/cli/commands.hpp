#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/version.hpp"

namespace tavik::config {
class ConfigManager;
}

namespace tavik::cli {

inline constexpr std::string_view DOCS_URL = "https://docs.tavik.dev/assistant";

inline constexpr std::string_view CMD_HELP = "help";
inline constexpr std::string_view CMD_VERSION = "version";
inline constexpr std::string_view CMD_INIT = "init";
inline constexpr std::string_view CMD_ASK = "ask";
inline constexpr std::string_view CMD_LOGS = "logs";
inline constexpr std::string_view CMD_LLM = "llm";
inline constexpr std::string_view CMD_SET_DEFAULT = "set-default";
inline constexpr std::string_view CMD_COMPLETION = "completion";

inline const std::vector<std::string_view> HELP_ALIASES = {"help", "-h", "--help"};
inline const std::vector<std::string_view> VERSION_ALIASES = {"-V", "--version", "version"};

using Args = std::vector<std::string>;

// One subcommand: what dispatch runs, what `help <name>` prints and its row
// of the root help. `summary` is a message id unless `fixed`.
struct Subcommand {
    std::string_view name;
    std::string_view group;  // message id of its group in the root help
    std::string_view summary;
    bool fixed = false;
    int (*run)(const Args& args, config::ConfigManager& config);
    int (*help)(const Args& args);
};

// The one list of subcommands: dispatch, the help texts, the completion
// scripts and the manual page's check all read it. A new subcommand is one
// row here (and its section in docs/man/tavik-assistant.1.scd).
const std::vector<Subcommand>& subcommands();

// The root help's group titles (message ids), in the order shown.
const std::vector<std::string_view>& help_groups();

// The subcommand named `name`, or null.
const Subcommand* find_subcommand(std::string_view name);

// One `set-default` subcommand; its text is both its help line and its description.
struct SetDefaultSubcommand {
    std::string_view name;
    std::string_view text;  // message id
};

const std::vector<SetDefaultSubcommand>& set_default_subcommands();

// "tavik-assistant 2.0.0"
std::string version_line();

// Maps the help and version aliases to their commands.
std::string_view resolve_alias(std::string_view first_argument);

}  // namespace tavik::cli
