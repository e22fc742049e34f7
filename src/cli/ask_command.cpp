// `tavik-assistant ask`: one question, the answer on standard output.

#include <unistd.h>

#include <iostream>

#include "app/one_shot.hpp"
#include "cli/ask_input.hpp"
#include "cli/handlers.hpp"
#include "cli/parsers.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/audit.hpp"
#include "log/manager.hpp"

namespace tavik::cli {
namespace {

bool is_help_request(const Args& args) {
    return args.size() == 1 && (args[0] == "-h" || args[0] == "--help");
}

// The trail keeps what was asked about, not the piped text below it.
void record_question(const std::string& question) {
    log::AuditTrail trail(log::audit_log_path());
    trail.on_failure([](const std::string& error) {
        log::get_logger("tavik.main")->warn("审计记录写入失败: {}", error);
    });
    log::CommandAudit entry;
    entry.line = question.substr(0, question.find('\n'));
    entry.decision = log::AuditDecision::asked;
    trail.record(entry);
}

}  // namespace

int help_ask(const Args&) {
    AskArgs values;
    return parse(*make_ask_parser(values), {"-h"}).value_or(0);
}

int handle_ask(const Args& args, config::ConfigManager& config) {
    if (is_help_request(args))
        return help_ask({});
    // "--" before words that would look like an option; everything else is
    // the question as typed.
    Args words = args;
    if (!words.empty() && words.front() == "--")
        words.erase(words.begin());
    std::string input;
    if (::isatty(STDIN_FILENO) != 1)
        input = read_piped_input(STDIN_FILENO);
    auto question = compose_question(words, input);
    if (!question) {
        std::cerr << _("Nothing to ask: give a question, or pipe in the text to ask about.\n");
        AskArgs values;
        std::cerr << make_ask_parser(values)->help();
        return 2;
    }
    log::setup_logging(&config);
    log::disable_console_output();
    record_question(*question);
    return app::answer_once(config, *question, app::one_shot_options_for_this_process());
}

}  // namespace tavik::cli
