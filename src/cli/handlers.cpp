#include "cli/handlers.hpp"

#include <unistd.h>

#include <iostream>

#include <boost/algorithm/string/trim.hpp>

#include "app/deployment/init_entry.hpp"
#include "app/tools/agent_selector_app.hpp"
#include "app/tools/llm_config.hpp"
#include "app/ui/markdown/printable.hpp"
#include "cli/commands.hpp"
#include "cli/help.hpp"
#include "cli/parsers.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "tool/completion.hpp"

namespace tavik::cli {
namespace {

log::Logger handlers_logger() {
    return log::get_logger("tavik.main");
}

int print_parser_help(std::unique_ptr<CLI::App> parser) {
    return parse(*parser, {"-h"}).value_or(0);
}

}  // namespace

int unknown_command(const std::string& command) {
    std::cerr << _("Unknown command: {cmd}\n", {{"cmd", command}});
    print_root_help(std::cout);
    return 2;
}

int handle_help(const Args& args) {
    if (args.empty()) {
        print_root_help(std::cout);
        return 0;
    }
    const std::string& topic = args[0];
    if (topic == CMD_SET_DEFAULT) {
        if (args.size() == 1) {
            print_set_default_help(std::cout);
            return 0;
        }
        SetDefaultArgs values;
        auto parser = make_set_default_parser(values);
        // A known subcommand shows its help; anything else gets the parser's
        // own complaint. Either way the help request itself succeeded.
        bool known =
            !parser->get_subcommands([&](CLI::App* sub) { return sub->get_name() == args[1]; })
                 .empty();
        parse(*parser, known ? Args{args[1], "-h"} : Args{args[1]});
        return 0;
    }
    if (topic == CMD_HELP) {
        print_root_help(std::cout);
        return 0;
    }
    if (topic == CMD_VERSION)
        return handle_version({});
    if (topic == CMD_INIT)
        return print_parser_help(make_init_parser());
    if (topic == CMD_LLM)
        return print_parser_help(make_llm_parser());
    if (topic == CMD_LOGS) {
        LogsArgs values;
        return print_parser_help(make_logs_parser(values));
    }
    if (topic == CMD_COMPLETION) {
        CompletionArgs values;
        return print_parser_help(make_completion_parser(values));
    }
    return unknown_command(topic);
}

int handle_version(const Args&) {
    std::cout << version_line() << "\n";
    return 0;
}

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
    return show_logs(config, values.lines);
}

int show_logs(config::ConfigManager& config, int max_lines) {
    try {
        log::setup_logging(&config);
        log::enable_console_output();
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
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        print_set_default_help(std::cout);
        return 0;
    }
    SetDefaultArgs values;
    auto parser = make_set_default_parser(values);
    if (auto status = parse(*parser, args))
        return *status;
    auto chosen = parser->get_subcommands();
    if (chosen.empty()) {
        std::cerr << _("未指定子命令。使用 'tavik-assistant help set-default' 查看可用选项。\n");
        return 1;
    }
    const std::string name = chosen.front()->get_name();
    if (name == "log-level")
        return set_log_level(config, values.level);
    if (name == "locale") {
        i18n::set_locale(values.locale);
        config.set_locale(values.locale);
        std::cout << _("✓ Language set to: {locale}\n", {{"locale", values.locale}});
        return 0;
    }
    return app::tools::select_agent(config, std::cout, std::cerr);
}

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
    auto path = tool::install_completion_script(shell);
    std::cout << _("✓ Completion installed to: {path}\n", {{"path", path.string()}});
    std::cout << tool::get_install_hint(shell, path);
    return 0;
}

}  // namespace tavik::cli
