/*
 * Reduces a parsed simple command to what it really runs and writes. view_command steps over
 * leading wrappers such as sudo or nohup, names the program behind them, and collects its
 * arguments and the files written by redirections, dd or tee. operands and has_option then read
 * the arguments of such a view. Separately, PathContext turns a word into a normalised absolute
 * path and tells whether that path belongs to the system; is_system_path expects the form that
 * resolve produces.
 */
#include "tool/risk/command_view.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tavik::tool::risk {
namespace {

struct Wrapper {
    std::string_view name;
    // Short options whose value is the next word.
    std::string_view with_value;
    // Words before the command that are no options (timeout's duration).
    int positionals = 0;
    // An option that makes the wrapper report instead of run (command -v).
    std::string_view reporting;
};

// Programs that run the rest of their arguments as a command.
constexpr std::array<Wrapper, 16> WRAPPERS = {{
    {"sudo", "ugCDhprtTRU", 0, ""},
    {"env", "uCS", 0, ""},
    {"nohup", "", 0, ""},
    {"setsid", "", 0, ""},
    {"time", "fo", 0, ""},
    {"command", "", 0, "vV"},
    {"builtin", "", 0, ""},
    {"exec", "a", 0, ""},
    {"nice", "n", 0, ""},
    {"ionice", "cnpPtu", 0, ""},
    {"timeout", "sk", 1, ""},
    {"stdbuf", "ioe", 0, ""},
    {"doas", "uC", 0, ""},
    {"xargs", "IinPLdEas", 0, ""},
    {"watch", "nqd", 0, ""},
    {"busybox", "", 0, ""},
}};

// The match is exact, so callers pass a base name: "/usr/bin/sudo" has to arrive as "sudo". The
// pointer refers to the constant table and stays valid.
const Wrapper* wrapper_named(std::string_view name) {
    for (const Wrapper& wrapper : WRAPPERS) {
        if (wrapper.name == name)
            return &wrapper;
    }
    return nullptr;
}

std::string base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Needs at least one character before the first "=", and only letters, digits and underscores
// there: "A=1" counts, "=1" and "--x=1" do not.
bool is_assignment(std::string_view word) {
    const auto equals = word.find('=');
    return equals != std::string_view::npos && equals > 0 &&
           word.substr(0, equals).find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
               std::string_view::npos;
}

// The position of the wrapped command's name among `words` from `at` on;
// words.size() when there is none.
std::size_t skip_wrapper(const Wrapper& wrapper, const std::vector<Word>& words, std::size_t at,
                         bool& reporting) {
    // For "timeout -s KILL 5 rm x" the walk starts at 1, "-s" takes it past its value to 3, "5"
    // ends the options, and the one positional gives 4, the word "rm".
    while (at < words.size()) {
        std::string_view word = words[at].text;
        if (word == "--") {
            ++at;
            break;
        }
        if (wrapper.name == "env" && is_assignment(word)) {
            ++at;
            continue;
        }
        // A lone "-" is not an option and ends the walk like any plain word.
        if (word.size() < 2 || word[0] != '-')
            break;
        ++at;
        if (word.substr(0, 2) == "--")
            continue;
        // Looks at each letter, so bundled options count too. Only "command" has reporting letters
        // in the table.
        for (char option : word.substr(1)) {
            if (wrapper.reporting.find(option) != std::string_view::npos)
                reporting = true;
        }
        // The value follows when the last letter takes one and none is attached.
        if (wrapper.with_value.find(word.back()) != std::string_view::npos && word.size() == 2)
            ++at;
    }
    // The clamp is needed because a value or a positional may be absent at the end of the line,
    // which would leave the index past the words.
    return std::min(at + static_cast<std::size_t>(wrapper.positionals), words.size());
}

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos)
            slash = path.size();
        std::string_view part = path.substr(at, slash - at);
        if (part.find_first_of("*?[") != std::string_view::npos)
            break;  // a glob: the directory it matches in is what is hit
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        at = slash + 1;
    }
    return parts;
}

// The prefix must end at a component boundary: "/etc/passwd" lies in "/etc", "/etcetera" does not.
bool starts_with_dir(std::string_view path, std::string_view dir) {
    return path.substr(0, dir.size()) == dir &&
           (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

// Gives nothing when the text does not settle the path: a computed or empty word, another user's
// home, or a relative path without a known working directory.
std::optional<std::string> PathContext::resolve(const Word& word) const {
    if (word.computed || word.text.empty())
        return std::nullopt;
    std::string text = word.text;
    if (text == "~" || text.rfind("~/", 0) == 0) {
        // substr(1) drops only the tilde, so "~/x" keeps its slash and "~" becomes the home
        // itself.
        text = home.string() + text.substr(1);
    } else if (text[0] == '~') {
        return std::nullopt;  // another user's home
    } else if (text[0] != '/') {
        if (!working_directory)
            return std::nullopt;
        text = working_directory->string() + "/" + text;
    }
    std::string out;
    for (const auto& part : split_path(text))
        out += "/" + part;
    return out.empty() ? "/" : out;
}

bool PathContext::is_system_path(std::string_view absolute) const {
    static constexpr std::array<std::string_view, 17> ROOTS = {
        "/etc", "/usr",  "/var", "/boot", "/bin",  "/sbin", "/lib", "/lib32", "/lib64",
        "/opt", "/root", "/srv", "/sys",  "/proc", "/dev",  "/run", "/snap"};
    if (absolute == "/")
        return true;
    // Comes before the other rules so that files below the user's home are not system paths even
    // when that home is /root. The home directory itself is not exempt here and falls through to
    // them.
    const std::string own_home = home.lexically_normal().string();
    if (!own_home.empty() && own_home != "/" && absolute.size() > own_home.size() &&
        starts_with_dir(absolute, own_home))
        return false;
    // The search starts behind "/home/", so "/home" and "/home/bob" count as system paths while
    // "/home/bob/x" does not.
    if (starts_with_dir(absolute, "/home"))
        return absolute.find('/', 6) == std::string_view::npos;
    // Must precede the loop, where "/var" would claim it.
    if (starts_with_dir(absolute, "/var/tmp"))
        return false;
    for (std::string_view root : ROOTS) {
        if (starts_with_dir(absolute, root))
            return true;
    }
    return false;
}

// The view keeps pointers to the command and its words, so the command must outlive it unchanged.
CommandView view_command(const SimpleCommand& command, std::size_t index) {
    CommandView view;
    view.command = &command;
    view.index = index;
    const auto& words = command.words;
    std::size_t at = 0;
    bool reporting = false;
    // Wrappers nest ("nohup nice dd ..."); a handful is all a real line has.
    for (int depth = 0; depth < 8 && at < words.size() && !words[at].computed; ++depth) {
        // Each round moves past one wrapper: "sudo nice -n 5 dd" records sudo and nice and stops
        // at dd. A computed word ends the loop, since its text cannot be relied on as a name.
        const Wrapper* wrapper = wrapper_named(base_name(words[at].text));
        if (wrapper == nullptr)
            break;
        view.wrappers.emplace_back(wrapper->name);
        at = skip_wrapper(*wrapper, words, at + 1, reporting);
    }
    // Collected before the early return, because a redirection writes its file even when no
    // wrapped program runs.
    for (const auto& redirection : command.redirections) {
        if (redirection.mode != RedirectMode::read)
            view.writes.push_back({redirection.target, redirection.mode});
    }
    if (reporting || at >= words.size())
        return view;
    // A computed name leaves the program unset, though its arguments are still collected.
    view.program_computed = words[at].computed;
    if (!view.program_computed)
        view.program = base_name(words[at].text);
    for (std::size_t i = at + 1; i < words.size(); ++i)
        view.args.push_back(&words[i]);
    if (view.program == "dd") {
        for (const Word* arg : view.args) {
            if (arg->text.rfind("of=", 0) == 0) {
                // A copy, because the command's own word must keep its "of=". The copy retains the
                // word's other properties, such as being computed.
                Word target = *arg;
                target.text.erase(0, 3);
                view.writes.push_back({std::move(target), RedirectMode::truncate});
            }
        }
    } else if (view.program == "tee") {
        // tee overwrites each operand unless told to append, so one mode holds for them all.
        const RedirectMode mode =
            has_option(view, 'a', "--append") ? RedirectMode::append : RedirectMode::truncate;
        for (const Word* target : operands(view))
            view.writes.push_back({*target, mode});
    }
    return view;
}

std::vector<const Word*> operands(const CommandView& view, std::string_view with_value) {
    std::vector<const Word*> out;
    bool options_done = false;
    for (std::size_t i = 0; i < view.args.size(); ++i) {
        std::string_view text = view.args[i]->text;
        // Only the first "--" is dropped; after it even "-f" is an operand.
        if (!options_done && text == "--") {
            options_done = true;
        } else if (!options_done && text.size() > 1 && text[0] == '-') {
            // Only a bare two-character option takes the next word: with "n" in `with_value`, "-n
            // 5 file" leaves just "file", and "-n5 file" does too.
            if (text[1] != '-' && text.size() == 2 &&
                with_value.find(text[1]) != std::string_view::npos)
                ++i;
        } else {
            out.push_back(view.args[i]);
        }
    }
    return out;
}

bool has_option(const CommandView& view, char short_option, std::string_view long_option) {
    for (const Word* arg : view.args) {
        std::string_view text = arg->text;
        if (text == "--")
            break;
        // Equality is tested first, so when the prefix test matches the text is longer and the
        // index of "=" is in range.
        if (!long_option.empty() && (text == long_option || (text.rfind(long_option, 0) == 0 &&
                                                             text[long_option.size()] == '=')))
            return true;
        // Finds the letter inside a bundle as well: "-ia" has the option 'a'.
        if (text.size() > 1 && text[0] == '-' && text[1] != '-' &&
            text.find(short_option) != std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace tavik::tool::risk
