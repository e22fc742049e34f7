/*
 * Builds the completion scripts for bash, zsh and fish, guesses the user's shell, and works out
 * where a script belongs. Installing checks the shell name, picks the target, generates the text
 * and writes it in one go. The zsh script is the bash one in a wrapper, so a change to the bash
 * text reaches both. Words come from the caller's lists and from the log levels and locales known
 * to the program; they are fixed when the script is generated, so an installed script keeps them
 * until it is written again.
 */
#include "tool/completion.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "config/model.hpp"
#include "i18n/manager.hpp"
#include "sys/files.hpp"
#include "sys/paths.hpp"

namespace tavik::tool {
namespace fs = std::filesystem;

// A name added here passes require_supported at once, but the path and script functions treat
// whatever is neither fish nor bash as zsh, so a new shell needs its own branches there and in
// get_install_hint.
const std::vector<std::string> SUPPORTED_SHELLS = {"bash", "zsh", "fish"};

namespace {

// The result goes unescaped into double quotes in the bash script and single quotes in the fish
// one, where spaces separate the words. Entries must therefore be plain words without spaces or
// quotes.
std::string words(const std::vector<std::string>& list) {
    return boost::algorithm::join(list, " ");
}

std::string log_level_words() {
    std::vector<std::string> levels;
    for (auto level : config::LOG_LEVELS)
        levels.emplace_back(config::to_string(level));
    return words(levels);
}

std::string locale_words() {
    std::vector<std::string> codes;
    for (const auto& [code, name] : i18n::SUPPORTED_LOCALES)
        codes.push_back(code);
    return words(codes);
}

std::string normalise(std::string_view shell) {
    return boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(std::string(shell)));
}

// Returns the normalised name, so " Bash " becomes "bash" and callers can compare it with exact
// literals.
std::string require_supported(std::string_view shell) {
    std::string name = normalise(shell);
    for (const auto& s : SUPPORTED_SHELLS) {
        if (s == name)
            return name;
    }
    throw std::invalid_argument(fmt::format("Unsupported shell: {}", name));
}

fs::path home(const Environ& environ) {
    // An empty HOME counts as unset; otherwise the paths built on it would become relative.
    if (auto value = environ("HOME"); value && !value->empty())
        return *value;
    return sys::home_directory();
}

// A non-empty variable is taken as it stands, without the fallback. With XDG_DATA_HOME unset and
// HOME=/h, a fallback of .local/share gives /h/.local/share.
fs::path base_dir(const Environ& environ, const char* var, const fs::path& fallback) {
    if (auto value = environ(var); value && !value->empty())
        return *value;
    return home(environ) / fallback;
}

std::string bash_script(const CommandWords& commands) {
    // The text is a fmt format string: doubled braces come out as single ones, while {root} and
    // its like are filled in below. A new shell expansion with braces needs them doubled too.
    // COMP_CWORD counts from the program name at 0, so the value after "set-default log-level" is
    // word 3 and gets the levels. Where no case matches, `words` stays empty and nothing is
    // offered.
    return fmt::format(R"(# bash completion for tavik-assistant
_tavik_assistant_completion() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local cmd="${{COMP_WORDS[1]}}"
    local sub="${{COMP_WORDS[2]}}"
    local words=""
    COMPREPLY=()

    if [[ $COMP_CWORD -eq 1 ]]; then
        if [[ "$cur" == -* ]]; then
            words="-h --help -V --version"
        else
            words="{root}"
        fi
    else
        case "$cmd" in
            help)
                if [[ $COMP_CWORD -eq 2 ]]; then
                    words="{root}"
                elif [[ $COMP_CWORD -eq 3 && "$sub" == "set-default" ]]; then
                    words="{set_default}"
                fi
                ;;
            logs)
                if [[ "$cur" == -* ]]; then
                    words="-n --lines --audit -h --help"
                fi
                ;;
            set-default)
                if [[ $COMP_CWORD -eq 2 ]]; then
                    words="{set_default} -h --help"
                elif [[ $COMP_CWORD -eq 3 && "$sub" == "log-level" ]]; then
                    words="{levels}"
                elif [[ $COMP_CWORD -eq 3 && "$sub" == "locale" ]]; then
                    words="{locales}"
                fi
                ;;
            completion)
                if [[ $COMP_CWORD -eq 2 ]]; then
                    words="{shells}"
                fi
                ;;
        esac
    fi

    if [[ -n "$words" ]]; then
        COMPREPLY=( $(compgen -W "$words" -- "$cur") )
    fi
    return 0
}}

complete -F _tavik_assistant_completion tavik-assistant
)",
                       fmt::arg("root", words(commands.root_commands)),
                       fmt::arg("set_default", words(commands.set_default_subcommands)),
                       fmt::arg("levels", log_level_words()), fmt::arg("locales", locale_words()),
                       fmt::arg("shells", words(SUPPORTED_SHELLS)));
}

// compinit autoloads the zsh script as the completion function and runs
// its text as the function's first call: that call only defines what later
// calls use, so it also answers the Tab that loaded it.
constexpr const char* ZSH_FIRST_CALL =
    "\nif [[ ${funcstack[1]-} == _tavik-assistant ]]; then\n"
    "    _bash_complete -F _tavik_assistant_completion\n"
    "fi\n";

std::string fish_script(const CommandWords& commands) {
    // The -f in this shared prefix keeps fish from offering file names; the -x on the lines option
    // does so for its value and also makes that value required.
    const std::string c = "complete -c tavik-assistant -f";
    return fmt::format(
        "# fish completion for tavik-assistant\n"
        "{c} -n '__fish_use_subcommand' -a '{root}'\n"
        "{c} -n '__fish_seen_subcommand_from help' -a '{root}'\n"
        "{c} -n '__fish_seen_subcommand_from completion' -a '{shells}'\n"
        "{c} -n '__fish_seen_subcommand_from logs' -s n -l lines -x\n"
        "{c} -n '__fish_seen_subcommand_from logs' -l audit\n"
        "{c} -n '__fish_seen_subcommand_from set-default' -a '{set_default}'\n"
        "{c} -n '__fish_seen_subcommand_from set-default; and __fish_seen_subcommand_from "
        "log-level' -a '{levels}'\n"
        "{c} -n '__fish_seen_subcommand_from set-default; and __fish_seen_subcommand_from "
        "locale' -a '{locales}'\n",
        fmt::arg("c", c), fmt::arg("root", words(commands.root_commands)),
        fmt::arg("shells", words(SUPPORTED_SHELLS)),
        fmt::arg("set_default", words(commands.set_default_subcommands)),
        fmt::arg("levels", log_level_words()), fmt::arg("locales", locale_words()));
}

}  // namespace

std::optional<std::string> detect_default_shell(const Environ& environ) {
    // Mere presence decides here, even with an empty value, and wins over whatever SHELL says.
    if (environ("FISH_VERSION"))
        return "fish";
    auto shell = environ("SHELL");
    if (!shell)
        return std::nullopt;
    std::string path = boost::algorithm::trim_copy(*shell);
    if (path.empty())
        return std::nullopt;
    // Only the last path component counts, in small letters: "/usr/bin/Zsh" gives "zsh".
    std::string name = boost::algorithm::to_lower_copy(fs::path(path).filename().string());
    for (const auto& s : SUPPORTED_SHELLS) {
        if (name == s)
            return s;
    }
    // A looser second pass accepts a supported name at the end, so "rbash" counts as bash, while
    // "bash-static" matches nothing.
    for (const auto& s : SUPPORTED_SHELLS) {
        if (boost::algorithm::ends_with(name, s))
            return s;
    }
    return std::nullopt;
}

// The file names are part of how the shells find the scripts: bash-completion and fish look for a
// file named after the command, and compinit for one starting with an underscore. The zsh name
// must also equal the function name that ZSH_FIRST_CALL compares with funcstack, or the first Tab
// would get no answer.
fs::path get_default_install_path(std::string_view shell, const Environ& environ) {
    std::string name = require_supported(shell);
    if (name == "fish") {
        return base_dir(environ, "XDG_CONFIG_HOME", ".config") / "fish" / "completions" /
               "tavik-assistant.fish";
    }
    fs::path data = base_dir(environ, "XDG_DATA_HOME", fs::path(".local") / "share");
    if (name == "bash")
        return data / "bash-completion" / "completions" / "tavik-assistant";
    return data / "zsh" / "site-functions" / "_tavik-assistant";
}

fs::path install_completion_script(std::string_view shell, const CommandWords& words,
                                   const Environ& environ,
                                   const std::optional<fs::path>& dest_path) {
    // Checked before anything else, so an unsupported shell throws without touching the disk, even
    // when the caller gives a destination.
    std::string name = require_supported(shell);
    fs::path target = dest_path ? *dest_path : get_default_install_path(name, environ);
    // The script is complete before the write begins, so a failure while generating it leaves an
    // earlier file as it was. Mode 0644 lets other users read the script but not change it.
    sys::write_file_atomic(target, generate_completion_script(name, words), 0644);
    return target;
}

std::string get_install_hint(std::string_view shell, const fs::path& target) {
    // Unlike the other functions this one does not reject unknown names: whatever is neither bash
    // nor zsh gets the fish text.
    std::string name = normalise(shell);
    if (name == "bash") {
        return _(
            "自动补全不会在当前会话立刻生效。\n你可以：\n  1) 重新打开终端，或\n  2) "
            "临时执行：source \"{path}\"\n",
            {{"path", target.string()}});
    }
    // zsh's fpath lists directories, so the hint names the script's parent, where the bash hint
    // names the file to source.
    if (name == "zsh") {
        return _(
            "自动补全不会在当前会话立刻生效。\n你可以将目录加入 fpath 并重新初始化 "
            "compinit，例如：\n  fpath=(\"{dir}\" $fpath)\n  autoload -U compinit && "
            "compinit\n（建议把 fpath 配置写入 ~/.zshrc）\n",
            {{"dir", target.parent_path().string()}});
    }
    return _("自动补全不会在当前会话立刻生效。\n你可以重新打开 fish，或执行：exec fish\n");
}

std::string generate_completion_script(std::string_view shell, const CommandWords& words) {
    std::string name = require_supported(shell);
    if (name == "fish")
        return fish_script(words);
    if (name == "bash")
        return bash_script(words);
    return "#compdef tavik-assistant\nautoload -U +X bashcompinit && bashcompinit\n" +
           bash_script(words) + ZSH_FIRST_CALL;
}

}  // namespace tavik::tool
