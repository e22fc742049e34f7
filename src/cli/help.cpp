/*
 * Writes the root help and the set-default help to a given stream. Both take their command lists
 * from the tables in the commands module, so a new row appears without a change here. Message ids
 * are translated at the moment of printing, so the language must be set before; command names and
 * usage lines are written as they are.
 */
#include "cli/help.hpp"

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "i18n/manager.hpp"

namespace tavik::cli {
namespace {

// Name padded to 12 columns, as in every command list of the help texts.
std::string entry(std::string_view indent, std::string_view name, const std::string& text) {
    // The width is a minimum: "llm" gets nine blanks of padding, while a name over 12 characters
    // is not cut but pushes its text to the right.
    return fmt::format("{}{:<12} {}\n", indent, name, text);
}

}  // namespace

void print_root_help(std::ostream& out) {
    out << _("Tavik Assistant - Intelligent command-line tool") << "\n\n";
    out << _("Usage:\n");
    out << "  tavik-assistant [<command>] [<args>]\n"
        << "  tavik-assistant help [<command>]\n"
        << "  tavik-assistant version\n\n";
    out << _("Global options:\n");
    // Padded by hand: both option prefixes are 17 characters wide, so their descriptions line up.
    out << "  -h, --help     " << _("Show help and exit") << "\n";
    out << "  -V, --version  " << _("Show program version number and exit") << "\n\n";
    out << _("Commands:\n");
    for (std::string_view group : help_groups()) {
        out << "  " << _(group) << ":\n";
        // Going through the whole table once per group keeps the table's order within each group,
        // whatever order the groups are shown in.
        for (const auto& command : subcommands()) {
            if (command.group != group)
                continue;
            // A fixed summary is literal usage text and must not be looked up as a message id.
            std::string summary = command.fixed ? std::string(command.summary) : _(command.summary);
            out << entry("    ", command.name, summary);
        }
        out << "\n";
    }
    out << _(
        "Run 'tavik-assistant help <command>' or 'tavik-assistant <command> -h' for more "
        "details.\n");
    out << _("For more information and documentation, please visit:\n");
    out << "  " << DOCS_URL << "\n";
}

void print_set_default_help(std::ostream& out) {
    out << _("Configure default settings for Tavik Assistant") << "\n\n";
    out << _("Usage:\n");
    out << "  tavik-assistant set-default <subcommand> [<args>]\n\n";
    out << _("Subcommands:\n");
    // These rows have no `fixed` flag, so each text is translated.
    for (const auto& sub : set_default_subcommands())
        out << entry("  ", sub.name, _(sub.text));
    out << "\n";
    out << _("Examples:\n");
    out << "  tavik-assistant set-default agent\n"
        << "  tavik-assistant set-default log-level INFO\n"
        << "  tavik-assistant set-default locale zh_CN\n";
}

}  // namespace tavik::cli
