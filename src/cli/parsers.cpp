/*
 * Builds the CLI11 parsers for the program's commands and runs them. make_parser gives each one
 * the same translated headings and help flag, and the public builders bind options to fields of
 * the caller's structs, so parsing writes straight into those. parse then runs a finished parser
 * and turns the library's parse exceptions into printed text and an exit status. Texts are
 * translated while a parser is being built, so the language must be chosen before that.
 */
#include "cli/parsers.hpp"

#include <iostream>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "cli/commands.hpp"
#include "config/model.hpp"
#include "i18n/manager.hpp"
#include "tool/completion.hpp"

namespace tavik::cli {
namespace {

std::unique_ptr<CLI::App> make_parser(const std::string& program, const std::string& description) {
    auto app = std::make_unique<CLI::App>(description, program);
    auto formatter = std::make_shared<CLI::Formatter>();
    formatter->column_width(32);
    // The parser's own headings, in the user's language like everything else.
    formatter->label("Usage", _("Usage"));
    formatter->label("OPTIONS", _("OPTIONS"));
    formatter->label("Positionals", _("Positionals"));
    formatter->label("REQUIRED", _("REQUIRED"));
    app->formatter(formatter);
    // Option defaults are copied into an option when it is created, so the group must be set
    // before the help flag and the callers' options are added.
    app->option_defaults()->group(_("Options"));
    app->set_help_flag("-h,--help", _("Show help and exit"));
    return app;
}

// The parent owns the returned parser, so the pointer is valid only while the parent lives. The
// new parser inherits the parent's formatter and option defaults.
CLI::App* add_subcommand(CLI::App& parent, const std::string& name, const std::string& text) {
    CLI::App* sub = parent.add_subcommand(name, text);
    sub->group(_("Subcommands"));
    sub->set_help_flag("-h,--help", _("Show help and exit"));
    return sub;
}

// Two locales "a" named "A" and "b" named "B" give "a (A), b (B)" inside the translated sentence.
std::string locale_help() {
    std::string list;
    for (const auto& [code, name] : i18n::get_supported_locales()) {
        if (!list.empty())
            list += ", ";
        list += code + " (" + name + ")";
    }
    return _("Available locales: {locales}", {{"locales", list}});
}

}  // namespace

std::optional<std::string> normalize_log_level(const std::string& value) {
    // " info " becomes "INFO". The normalised text is returned, not the enum value, because the
    // parser stores strings.
    std::string level = boost::algorithm::to_upper_copy(boost::algorithm::trim_copy(value));
    if (config::parse_log_level(level))
        return level;
    return std::nullopt;
}

std::unique_ptr<CLI::App> make_init_parser() {
    return make_parser("tavik-assistant init",
                       _("Initialize Corvel\n * Initialization requires administrator privileges "
                         "and network connection"));
}

std::unique_ptr<CLI::App> make_ask_parser(AskArgs& args) {
    auto app = make_parser("tavik-assistant ask",
                           _("Ask one question and print the answer\n * Piped input is sent after "
                             "the question (at most 256 KiB); without words it is the question\n"
                             " * The answer goes to standard output, everything else to standard "
                             "error"));
    // Not marked as required, so a call without words parses and leaves args.words empty.
    app->add_option("QUESTION", args.words, _("The words of the question"));
    return app;
}

std::unique_ptr<CLI::App> make_llm_parser() {
    return make_parser("tavik-assistant llm",
                       _("Manage Tavik Assistant LLM settings\n * Configuration editing requires "
                         "administrator privileges"));
}

std::unique_ptr<CLI::App> make_logs_parser(LogsArgs& args) {
    auto app = make_parser("tavik-assistant logs", _("View and manage application logs"));
    // Without -n the field keeps the default from LogsArgs, 1000, which the help text repeats by
    // hand; change both together.
    app->add_option("-n,--lines", args.lines, _("Number of log lines to display (default: 1000)"))
        ->type_name("N");
    app->add_flag("--audit", args.audit,
                  _("Show the newest entries of the audit trail of commands and tool steps"));
    return app;
}

std::unique_ptr<CLI::App> make_completion_parser(CompletionArgs& args) {
    auto app = make_parser("tavik-assistant completion",
                           _("Install shell completion script for Tavik Assistant\n * Supported "
                             "shells: bash, zsh, fish"));
    // Optional: when it is omitted the check does not run and args.shell stays empty.
    app->add_option("SHELL", args.shell,
                    _("Target shell (bash/zsh/fish). If omitted, Tavik Assistant will try to "
                      "detect your current shell."))
        ->check(CLI::IsMember(tool::SUPPORTED_SHELLS));
    return app;
}

std::unique_ptr<CLI::App> make_set_default_parser(SetDefaultArgs& args) {
    auto app = make_parser("tavik-assistant set-default",
                           _("Configure default settings for Tavik Assistant"));
    // One subcommand at most. None is accepted too, and then both fields of args stay empty.
    app->require_subcommand(0, 1);

    for (const auto& sub : set_default_subcommands())
        add_subcommand(*app, std::string(sub.name), _(sub.text));

    // get_subcommand throws when the name is unknown, so the table behind set_default_subcommands
    // must keep "log-level" and, further down, "locale".
    CLI::App* level = app->get_subcommand("log-level");
    // A transform may rewrite the value, where a check can only accept or refuse it. The function
    // returns an empty string for success and the error text otherwise, so "warning" reaches
    // args.level as "WARNING".
    level->add_option("LEVEL", args.level, _("Log level (DEBUG/INFO/WARNING/ERROR)"))
        ->required()
        ->transform(CLI::Validator(
            [](std::string& value) -> std::string {
                auto normalized = normalize_log_level(value);
                if (!normalized)
                    return _("Invalid log level: {level}", {{"level", value}});
                value = *normalized;
                return {};
            },
            "LEVEL"));

    // Only the codes are accepted as values; the names in the help text are there for the reader.
    std::vector<std::string> codes;
    for (const auto& [code, name] : i18n::get_supported_locales())
        codes.push_back(code);
    CLI::App* locale = app->get_subcommand("locale");
    locale->add_option("LOCALE", args.locale, locale_help())
        ->required()
        ->check(CLI::IsMember(codes));
    return app;
}

std::optional<int> parse(CLI::App& parser, const std::vector<std::string>& args) {
    // CLI11 takes the arguments of its vector overload from the back, so they are passed in
    // reverse: {"-n", "50"} goes in as {"50", "-n"}. The program name must not be among them.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        parser.parse(reversed);
        return std::nullopt;
    } catch (const CLI::CallForHelp&) {
        // Both help exceptions derive from ParseError, so they must be caught before it, or a
        // request for help would end as an error with status 2. help() follows a chosen subcommand
        // and prints that one's text.
        std::cout << parser.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << parser.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& e) {
        // The error line names the subcommand as well, as in "tavik-assistant set-default
        // log-level: error: ...".
        std::string program = parser.get_name();
        for (const CLI::App* sub : parser.get_subcommands())
            program += " " + sub->get_name();
        // make_usage belongs to the concrete Formatter and not to its base class, hence the cast;
        // with another kind of formatter the usage is left out and the error is still printed.
        if (auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(parser.get_formatter())) {
            std::cerr << formatter->make_usage(&parser, parser.get_name());
        }
        std::cerr << program << ": " << _("error") << ": " << e.what() << "\n";
        return 2;
    }
}

}  // namespace tavik::cli
