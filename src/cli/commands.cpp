/*
 * Holds the tables that describe the command line and the lookups over them. Dispatch first maps
 * an alias to a command name and then looks that name up, which yields the row whose function
 * pointers run the command or print its help. The tables are built on first use and not changed
 * afterwards, so references and pointers to their rows stay valid. Titles and summaries are stored
 * as message ids and translated where they are printed.
 */
#include "cli/commands.hpp"

#include <algorithm>

#include "cli/handlers.hpp"
#include "i18n/manager.hpp"

namespace tavik::cli {
namespace {

// The root help matches these titles by their text, so a row's group must be one that
// `help_groups()` lists, or the command is left out there.
constexpr std::string_view GROUP_BASICS = N_("版本与帮助");
constexpr std::string_view GROUP_SETUP = N_("初始化与调试");
constexpr std::string_view GROUP_ADMIN = N_("管理命令");
constexpr std::string_view GROUP_SETTINGS = N_("设置调整");

}  // namespace

// The order here is the order completion offers; the root help shows the
// same rows grouped by `help_groups()`.
const std::vector<Subcommand>& subcommands() {
    // The lambdas adapt handlers that take no configuration to the common `run` signature. Rows
    // marked `true` show their usage text untranslated, the others pass their summary through
    // translation.
    static const std::vector<Subcommand> list = {
        {CMD_HELP, GROUP_BASICS, "tavik-assistant help / tavik-assistant help <command>", true,
         [](const Args& args, config::ConfigManager&) { return handle_help(args); },
         [](const Args&) { return print_root_help_status(); }},
        {CMD_VERSION, GROUP_BASICS, "tavik-assistant version", true,
         [](const Args& args, config::ConfigManager&) { return handle_version(args); },
         [](const Args&) { return handle_version({}); }},
        {CMD_INIT, GROUP_SETUP, N_("Initialize Corvel"), false, handle_init, help_init},
        {CMD_ASK, GROUP_SETUP, N_("Ask one question and print the answer"), false, handle_ask,
         help_ask},
        {CMD_LOGS, GROUP_SETUP, N_("View and manage application logs"), false, handle_logs,
         help_logs},
        {CMD_LLM, GROUP_ADMIN, N_("Manage LLM settings"), false, handle_llm, help_llm},
        {CMD_SET_DEFAULT, GROUP_SETTINGS, N_("Configure default settings"), false,
         handle_set_default, help_set_default},
        {CMD_COMPLETION, GROUP_BASICS, N_("Generate shell completion scripts"), false,
         [](const Args& args, config::ConfigManager&) { return handle_completion(args); },
         help_completion},
    };
    return list;
}

const std::vector<std::string_view>& help_groups() {
    static const std::vector<std::string_view> groups = {GROUP_BASICS, GROUP_SETUP, GROUP_ADMIN,
                                                         GROUP_SETTINGS};
    return groups;
}

// Matches the exact name only; aliases must go through `resolve_alias` first. The pointer leads
// into the static table, so the caller does not own it.
const Subcommand* find_subcommand(std::string_view name) {
    const auto& list = subcommands();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Subcommand& command) { return command.name == name; });
    return it == list.end() ? nullptr : &*it;
}

const std::vector<SetDefaultSubcommand>& set_default_subcommands() {
    static const std::vector<SetDefaultSubcommand> list = {
        {"agent", N_("Select default agent")},
        {"log-level", N_("Set log level")},
        {"locale", N_("Set display language")},
    };
    return list;
}

std::string version_line() {
    return "tavik-assistant " + std::string(sys::PROGRAM_VERSION);
}

// "-h" becomes "help" and "-V" becomes "version". Any other word comes back unchanged, as a view
// of the caller's own characters, so that string must outlive the result.
std::string_view resolve_alias(std::string_view first) {
    auto in = [&](const auto& list) {
        return std::find(list.begin(), list.end(), first) != list.end();
    };
    if (in(HELP_ALIASES))
        return CMD_HELP;
    if (in(VERSION_ALIASES))
        return CMD_VERSION;
    return first;
}

}  // namespace tavik::cli
