#include "tool/terminal_line.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "i18n/manager.hpp"
#include "sys/utf8.hpp"

namespace tavik::tool {
namespace {

// Need the terminal whatever their arguments.
constexpr std::array<std::string_view, 62> INTERACTIVE = {
    // editors
    "vi", "vim", "nvim", "view", "vimdiff", "nano", "pico", "emacs", "joe", "jed", "mcedit",
    "micro", "ne", "vipw", "vigr",
    // pagers and manuals
    "less", "more", "most", "pg", "man", "info",
    // monitors
    "top", "htop", "btop", "atop", "iotop", "iftop", "nload", "nethogs", "glances", "nmon", "bmon",
    "powertop", "watch",
    // remote shells and transfers
    "ssh", "mosh", "telnet", "ftp", "sftp", "lftp",
    // database shells
    "mysql", "mariadb", "psql", "sqlite3", "redis-cli", "mongo", "mongosh", "cqlsh",
    "clickhouse-client",
    // full-screen tools, terminal multiplexers, password prompts
    "tmux", "screen", "mc", "ranger", "nnn", "ncdu", "tig", "lynx", "w3m", "elinks", "nmtui",
    "alsamixer", "passwd"};

// Shells and interpreters: interactive when given nothing to run.
constexpr std::array<std::string_view, 21> INTERACTIVE_WITHOUT_ARGUMENTS = {
    "sh",   "bash",   "dash",    "zsh",     "fish",    "ksh",      "csh",
    "tcsh", "python", "python2", "python3", "ipython", "ipython3", "node",
    "irb",  "lua",    "php",     "bc",      "R",       "ghci",     "gdb"};

// Options that make an interactive program run without the terminal: a
// monitor in batch mode, a database shell given its statement.
struct BatchOption {
    std::string_view program;
    std::string_view option;  // a short option may be joined with others ("-bn1")
};
constexpr std::array<BatchOption, 8> BATCH_OPTIONS = {{{"top", "-b"},
                                                       {"iotop", "-b"},
                                                       {"mysql", "-e"},
                                                       {"mysql", "--execute"},
                                                       {"mariadb", "-e"},
                                                       {"psql", "-c"},
                                                       {"psql", "--command"},
                                                       {"man", "-k"}}};

// Ways a captured program says it has no terminal.
constexpr std::array<std::string_view, 4> NO_TERMINAL_MESSAGES = {
    "not a terminal", "not a tty", "Inappropriate ioctl for device", "failed tty get"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::size_t blank_at(std::string_view line, std::size_t at) {
    const auto c = static_cast<unsigned char>(line[at]);
    if (c < 0x80)
        return sys::is_unicode_space(c) ? 1 : 0;
    const auto decoded = sys::decode_utf8_at(line, at);
    return sys::is_unicode_space(decoded.code_point) ? decoded.length : 0;
}

// The words of one simple command of a pipeline, quotes removed.
using Words = std::vector<std::string>;

// The line's pipeline, stage by stage, as far as its first list operator
// (";", "&", "&&", "||") or redirection: what follows them does not change
// where the first program's input and output go.
std::vector<Words> pipeline_of(std::string_view line) {
    std::vector<Words> stages(1);
    std::string word;
    bool in_word = false;
    char quote = 0;
    auto end_word = [&] {
        if (in_word)
            stages.back().push_back(std::move(word));
        word.clear();
        in_word = false;
    };
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                word += c;
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < line.size()) {
            word += line[i + 1];
            in_word = true;
            i += 2;
            continue;
        }
        if (const std::size_t blank = blank_at(line, i); blank > 0) {
            end_word();
            i += blank;
            continue;
        }
        if (c == '|' && (i + 1 >= line.size() || line[i + 1] != '|')) {
            end_word();
            stages.emplace_back();
            ++i;
            continue;
        }
        if (c == '|' || c == ';' || c == '&' || c == '<' || c == '>')
            break;
        word += c;
        in_word = true;
        ++i;
    }
    end_word();
    return stages;
}

std::string_view program_name(std::string_view word) {
    const auto slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool in_batch_mode(std::string_view program, const Words& words) {
    for (const auto& batch : BATCH_OPTIONS) {
        if (batch.program != program)
            continue;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string_view word = words[i];
            const bool joined_short = batch.option.size() == 2 && word.size() > 2 &&
                                      word[0] == '-' && word[1] != '-' &&
                                      word.find(batch.option[1]) != std::string_view::npos;
            if (word == batch.option || word.starts_with(std::string(batch.option) + "=") ||
                joined_short)
                return true;
        }
    }
    return false;
}

bool needs_terminal(const Words& words, bool output_piped) {
    if (words.empty())
        return false;
    const std::string_view program = program_name(words.front());
    if (listed(INTERACTIVE_WITHOUT_ARGUMENTS, program))
        return words.size() == 1 && !output_piped;
    return listed(INTERACTIVE, program) && !output_piped && !in_batch_mode(program, words);
}

}  // namespace

TerminalLine terminal_line(std::string_view submitted) {
    std::size_t start = 0;
    while (start < submitted.size() && blank_at(submitted, start) > 0)
        start += blank_at(submitted, start);
    if (start < submitted.size() && submitted[start] == '!') {
        std::string_view rest = submitted.substr(start + 1);
        std::size_t skip = 0;
        while (skip < rest.size() && blank_at(rest, skip) > 0)
            skip += blank_at(rest, skip);
        return {std::string(rest.substr(skip)), true};
    }
    const auto stages = pipeline_of(submitted);
    // The first program with its output on the terminal, or a pager or
    // editor the output is piped into ("ps aux | less").
    const bool on_terminal = needs_terminal(stages.front(), stages.size() > 1) ||
                             (stages.size() > 1 && needs_terminal(stages.back(), false));
    return {std::string(submitted), on_terminal};
}

std::optional<std::string> terminal_hint(std::string_view command, std::string_view output) {
    for (std::string_view message : NO_TERMINAL_MESSAGES) {
        if (output.find(message) != std::string_view::npos)
            return _("This program needs a terminal: run it as !{command}",
                     {{"command", std::string(command)}});
    }
    return std::nullopt;
}

}  // namespace tavik::tool
