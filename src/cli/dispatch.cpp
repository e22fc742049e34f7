/*
 * Takes the program from its arguments to an exit status. Configuration is opened first, because
 * the language is chosen from it, and the language is set before any command prints its messages.
 * Arguments then lead to a subcommand through the command table, while an empty list leads to the
 * full-screen application. Failures to save settings become a single warning, and exceptions that
 * reach the top become status 1.
 */
#include "cli/dispatch.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "app/tui_entry.hpp"
#include "cli/commands.hpp"
#include "cli/handlers.hpp"
#include "cli/help.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"

namespace tavik::cli {
namespace {

void remove_empty_logs_at_exit() {
    log::cleanup_empty_logs();
}

// A home directory that cannot be written must not stop `help` or `version`:
// the run goes on with the settings in memory, and says once why nothing is saved.
void warn_not_saved(const std::exception& error) {
    // Opening the configuration and storing the language can both fail for the same reason; the
    // flag lets only the first failure speak.
    static bool warned = false;
    if (warned)
        return;
    warned = true;
    std::cerr << _("Warning: the configuration could not be saved: {error}\n",
                   {{"error", error.what()}});
}

config::ConfigManager open_configuration() {
    try {
        return config::ConfigManager();
    } catch (const std::filesystem::filesystem_error& e) {
        // Only file system errors fall back to `open_existing()`; any other exception goes on to
        // `run_main`, which ends with status 1.
        warn_not_saved(e);
        return config::ConfigManager::open_existing();
    }
}

void choose_language(config::ConfigManager& config) {
    if (!config.get_locale().empty()) {
        i18n::init_i18n(config.get_locale());
        return;
    }
    // With no language stored, the one that initialization settles on is saved for later runs. If
    // saving fails, this run still uses it.
    i18n::init_i18n();
    try {
        config.set_locale(i18n::get_locale());
    } catch (const std::filesystem::filesystem_error& e) {
        warn_not_saved(e);
    }
}

// The full-screen assistant needs a terminal on both ends.
int run_terminal_application() {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        std::cerr << _(
            "tavik-assistant needs a terminal; run 'tavik-assistant help' for the commands.\n");
        return 1;
    }
    try {
        return app::run_intelligent_terminal();
    } catch (const std::exception& e) {
        // Logged as well as printed, since console output of the log is off by the time this runs.
        log::log_exception(log::get_logger("tavik.main"),
                           "Fatal error in Tavik Assistant application");
        std::cerr << e.what() << "\n";
        return 1;
    }
}

}  // namespace

std::optional<int> dispatch_cli(const std::vector<std::string>& argv,
                                config::ConfigManager& config_manager) {
    if (argv.empty())
        return std::nullopt;
    // Registered before the command runs, so that the cleanup also happens when a command ends the
    // process through `exit()`.
    std::atexit(remove_empty_logs_at_exit);

    const Subcommand* command = find_subcommand(resolve_alias(argv[0]));
    // The message names the word as typed, not the resolved one.
    if (command == nullptr)
        return unknown_command(argv[0]);
    // The handler gets only the words after its name: "logs --audit" passes just "--audit".
    return command->run(Args(argv.begin() + 1, argv.end()), config_manager);
}

int run_main(int argc, char** argv) {
    try {
        // Logging exists from the first moment, like every module's logger.
        log::get_logger("tavik.main");
        config::ConfigManager config = open_configuration();
        choose_language(config);

        std::vector<std::string> args(argv + 1, argv + argc);
        // The full-screen assistant shows these itself.
        if (!args.empty()) {
            for (const auto& notice : config::ConfigManager::take_notices())
                std::cerr << notice << "\n";
        }
        // A status of 0 also ends the run here, since the optional is tested for holding a value,
        // not for being non-zero.
        if (auto status = dispatch_cli(args, config))
            return *status;

        // Subcommands that log set this up themselves; this call serves only the full-screen
        // application.
        log::setup_logging(&config);
        log::disable_console_output();
        return run_terminal_application();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "unknown error\n";
        return 1;
    }
}

}  // namespace tavik::cli
