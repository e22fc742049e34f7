/*
 * Runs the subcommands and prints their help. A typical handler gives its arguments to a parser
 * bound to a local values struct: a status from `parse` ends the command at once, nothing means
 * that the values are filled in and the work can start. The help functions use the same parsers,
 * feeding them "-h", so that both ways of asking show one text. Results go to standard output,
 * complaints to standard error, and the returned number is the exit status.
 */
#include "cli/handlers.hpp"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include <boost/algorithm/string/trim.hpp>

#include "app/deployment/init_entry.hpp"
#include "app/tools/agent_selector_app.hpp"
#include "app/tools/llm_config.hpp"
#include "app/ui/markdown/printable.hpp"
#include "cli/audit_table.hpp"
#include "cli/commands.hpp"
#include "cli/help.hpp"
#include "cli/parsers.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/audit.hpp"
#include "log/manager.hpp"
#include "tool/completion.hpp"

namespace tavik::cli {
namespace {

log::Logger handlers_logger() {
    return log::get_logger("tavik.main");
}

// Takes ownership of the parser and feeds it "-h" as if the user had typed it; should `parse` give
// no status, the result is 0.
int print_parser_help(std::unique_ptr<CLI::App> parser) {
    return parse(*parser, {"-h"}).value_or(0);
}

// Copies the names out of the two command tables, so a new row there reaches the completion
// scripts without a change here.
tool::CommandWords completion_words() {
    tool::CommandWords words;
    for (const auto& command : subcommands())
        words.root_commands.emplace_back(command.name);
    for (const auto& sub : set_default_subcommands())
        words.set_default_subcommands.emplace_back(sub.name);
    return words;
}

}  // namespace

// The complaint goes to standard error but the help to standard output. Both `dispatch_cli` and
// `handle_help` end here for a name that is not in the table.
int unknown_command(const std::string& command) {
    std::cerr << _("Unknown command: {cmd}\n", {{"cmd", command}});
    print_root_help(std::cout);
    return 2;
}

int handle_help(const Args& args) {
    if (args.empty())
        return print_root_help_status();
    const Subcommand* topic = find_subcommand(args[0]);
    if (topic == nullptr)
        return unknown_command(args[0]);
    // The words after the topic go along: "help set-default locale" calls `help_set_default` with
    // "locale".
    return topic->help(Args(args.begin() + 1, args.end()));
}

int print_root_help_status() {
    print_root_help(std::cout);
    return 0;
}

int help_init(const Args&) {
    return print_parser_help(make_init_parser());
}

int help_llm(const Args&) {
    return print_parser_help(make_llm_parser());
}

// The struct is only there for the parser to bind to; its values are not read. It must outlive the
// parser.
int help_logs(const Args&) {
    LogsArgs values;
    return print_parser_help(make_logs_parser(values));
}

int help_completion(const Args&) {
    CompletionArgs values;
    return print_parser_help(make_completion_parser(values));
}

int help_set_default(const Args& args) {
    if (args.empty()) {
        print_set_default_help(std::cout);
        return 0;
    }
    SetDefaultArgs values;
    auto parser = make_set_default_parser(values);
    // A known subcommand shows its help; anything else gets the parser's
    // own complaint. Either way the help request itself succeeded.
    bool known =
        !parser->get_subcommands([&](CLI::App* sub) { return sub->get_name() == args[0]; }).empty();
    // "locale" is parsed as "locale -h", an unknown word as itself. The returned status is dropped
    // on purpose.
    parse(*parser, known ? Args{args[0], "-h"} : Args{args[0]});
    return 0;
}

int handle_version(const Args&) {
    std::cout << version_line() << "\n";
    return 0;
}

// Arguments are parsed before the terminal check, so "init -h" still answers when its output is
// piped.
int handle_init(const Args& args, config::ConfigManager&) {
    if (auto status = parse(*make_init_parser(), args))
        return *status;
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        std::cerr << _("'{command}' needs a terminal.\n", {{"command", CMD_INIT}});
        return 1;
    }
    deployment::backend_init();
    return 0;
}

int handle_llm(const Args& args, config::ConfigManager& config) {
    if (auto status = parse(*make_llm_parser(), args))
        return *status;
    return app::tools::llm_config(config, std::cout, std::cerr);
}

int handle_logs(const Args& args, config::ConfigManager& config) {
    LogsArgs values;
    if (auto status = parse(*make_logs_parser(values), args))
        return *status;
    // The same `lines` value limits either view: entries of the audit trail or lines of the log.
    if (values.audit)
        return show_audit(values.lines);
    return show_logs(config, values.lines);
}

int show_audit(int max_entries) {
    const auto file = log::audit_log_path();
    try {
        // A negative count becomes 0 first; cast directly, -1 would turn into the largest `size_t`
        // and lift the limit.
        const auto entries =
            log::read_audit_entries(file, static_cast<std::size_t>(std::max(0, max_entries)));
        if (entries.empty()) {
            std::cout << _("The audit trail is empty ({path}).\n", {{"path", file.string()}});
            return 0;
        }
        print_audit_table(entries, std::cout);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << _("Failed to read the audit trail: {error}\n", {{"error", e.what()}});
        return 1;
    }
}

int show_logs(config::ConfigManager& config, int max_lines) {
    try {
        log::setup_logging(&config);
        log::enable_console_output();
        // Trailing white space, line ends included, is trimmed so that the one added below does
        // not leave blank lines between entries.
        for (const auto& line : log::get_latest_logs(max_lines)) {
            // Through the interface's own filter: a log line is text from
            // servers and commands, and must not drive the terminal.
            std::cout << app::ui::markdown::printable_text(boost::algorithm::trim_right_copy(line))
                      << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << _("Failed to retrieve logs: {error}\n", {{"error", e.what()}});
        return 1;
    }
}

// The level is stored before logging is set up from the same configuration, and console output is
// turned on before the test messages, which let the user see what the new level lets through.
int set_log_level(config::ConfigManager& config, const std::string& level) {
    config.set_log_level(config::parse_log_level(level).value_or(config::LogLevel::DEBUG));
    log::setup_logging(&config);
    log::enable_console_output();
    auto log = handlers_logger();
    log->info("Log level has been set to: {}", level);
    log->debug("This is a DEBUG level test message");
    log->info("This is an INFO level test message");
    log->warn("This is a WARNING level test message");
    log->error("This is an ERROR level test message");
    std::cout << _("✓ Log level successfully set to: {level}\n", {{"level", level}});
    std::cout << _("✓ Logging system initialized\n");
    return 0;
}

int handle_set_default(const Args& args, config::ConfigManager& config) {
    // Only a leading help flag gets the overview of all settings; "locale -h" goes on to the
    // parser, which shows the help of that subcommand.
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        print_set_default_help(std::cout);
        return 0;
    }
    SetDefaultArgs values;
    auto parser = make_set_default_parser(values);
    if (auto status = parse(*parser, args))
        return *status;
    // Without a filter this returns the subcommands that were actually given on the command line,
    // so it is empty when none was.
    auto chosen = parser->get_subcommands();
    if (chosen.empty()) {
        std::cerr << _("未指定子命令。使用 'tavik-assistant help set-default' 查看可用选项。\n");
        return 1;
    }
    const std::string name = chosen.front()->get_name();
    if (name == "log-level")
        return set_log_level(config, values.level);
    if (name == "locale") {
        // The language is switched before the confirmation is printed, so the message already
        // appears in the new one.
        i18n::set_locale(values.locale);
        config.set_locale(values.locale);
        std::cout << _("✓ Language set to: {locale}\n", {{"locale", values.locale}});
        return 0;
    }
    // Reached for "agent", the one name left. Another set-default subcommand needs its own branch
    // above, or it would open the agent selection.
    return app::tools::select_agent(config, std::cout, std::cerr);
}

// A shell named by the user wins over detection; status 2 is returned only when neither gives one.
// An exception from the installation is not caught here and ends the program in `run_main` with
// status 1.
int handle_completion(const Args& args) {
    CompletionArgs values;
    if (auto status = parse(*make_completion_parser(values), args))
        return *status;
    std::string shell = values.shell;
    if (shell.empty())
        shell = tool::detect_default_shell().value_or("");
    if (shell.empty()) {
        std::cerr << _("Unable to detect current shell. Please specify one of: bash, zsh, fish\n");
        return 2;
    }
    auto path = tool::install_completion_script(shell, completion_words());
    std::cout << _("✓ Completion installed to: {path}\n", {{"path", path.string()}});
    std::cout << tool::get_install_hint(shell, path);
    return 0;
}

}  // namespace tavik::cli
