/*
 * Holds the table behind the root help and turns aliases such as `-h` into command names. The
 * table stores untranslated message ids, so it can be built once, whatever language is chosen.
 */
#include "cli/commands.hpp"

#include <algorithm>

#include "i18n/manager.hpp"

namespace tavik::cli {

const std::vector<CommandGroup>& command_groups() {
    static const std::vector<CommandGroup> groups = {
        {N_("版本与帮助"),
         {{CMD_HELP, "tavik-assistant help / tavik-assistant help <command>", true},
          {CMD_VERSION, "tavik-assistant version", true},
          {CMD_COMPLETION, N_("Generate shell completion scripts")}}},
        {N_("初始化与调试"),
         {{CMD_INIT, N_("Initialize Corvel")}, {CMD_LOGS, N_("View and manage application logs")}}},
        {N_("管理命令"), {{CMD_LLM, N_("Manage LLM settings")}}},
        {N_("设置调整"), {{CMD_SET_DEFAULT, N_("Configure default settings")}}},
    };
    return groups;
}

std::string version_line() {
    return "tavik-assistant " + std::string(sys::PROGRAM_VERSION);
}

std::string_view resolve_alias(std::string_view first) {
    auto in = [&](const auto& list) {
        return std::find(list.begin(), list.end(), first) != list.end();
    };
    if (in(HELP_ALIASES))
        return CMD_HELP;
    if (in(VERSION_ALIASES))
        return CMD_VERSION;
    // Any other word comes back as the caller's own view, so the result lives only as long as the
    // argument's storage.
    return first;
}

}  // namespace tavik::cli
