#include "cli/commands.hpp"

#include <algorithm>

namespace tavik::cli {

const std::vector<CommandGroup>& command_groups() {
    static const std::vector<CommandGroup> groups = {
        {"版本与帮助",
         {{CMD_HELP, "tavik-assistant help / tavik-assistant help <command>", true},
          {CMD_VERSION, "tavik-assistant version", true},
          {CMD_COMPLETION, "Generate shell completion scripts"}}},
        {"初始化与调试",
         {{CMD_INIT, "Initialize Corvel"}, {CMD_LOGS, "View and manage application logs"}}},
        {"管理命令", {{CMD_LLM, "Manage LLM settings"}}},
        {"设置调整", {{CMD_SET_DEFAULT, "Configure default settings"}}},
    };
    return groups;
}

std::string version_line() { return "tavik-assistant " + std::string(PROGRAM_VERSION); }

std::string_view resolve_alias(std::string_view first) {
    auto in = [&](const auto& list) { return std::find(list.begin(), list.end(), first) != list.end(); };
    if (in(_HELP_ALIASES)) return CMD_HELP;
    if (in(_VERSION_ALIASES)) return CMD_VERSION;
    return first;
}

}  // namespace tavik::cli
