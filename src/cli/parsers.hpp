#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace tavik::cli {

// Strips blanks and upper-cases; absent unless the result is a level name.
std::optional<std::string> normalize_log_level(const std::string& value);

struct LogsArgs {
    int lines = 1000;
    // The audit trail instead of the program's log.
    bool audit = false;
};

struct CompletionArgs {
    std::string shell;  // empty: detect
};

struct SetDefaultArgs {
    std::string level;
    std::string locale;
};

// Subcommand parsers, built on demand. Each one writes its values into the
// struct it is given, which must outlive the parser.
std::unique_ptr<CLI::App> make_init_parser();
struct AskArgs {
    std::vector<std::string> words;
};

// Only for its help: every word after `ask` is the question, dashes and all.
std::unique_ptr<CLI::App> make_ask_parser(AskArgs& args);
std::unique_ptr<CLI::App> make_llm_parser();
std::unique_ptr<CLI::App> make_logs_parser(LogsArgs& args);
std::unique_ptr<CLI::App> make_completion_parser(CompletionArgs& args);
std::unique_ptr<CLI::App> make_set_default_parser(SetDefaultArgs& args);

// Parses `args`. Returns nothing when parsing succeeded and the caller goes
// on; otherwise the exit status after the parser printed its help (0) or its
// usage and error (2).
std::optional<int> parse(CLI::App& parser, const std::vector<std::string>& args);

}  // namespace tavik::cli
