#pragma once

// One simple command as the risk rules look at it: the program that really
// runs once wrappers such as `env` or `nohup` are looked through, its
// arguments, every file it writes, and where relative paths lead.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/risk/shell_reader.hpp"

namespace tavik::tool::risk {

// Where the line's paths lead: the directory it starts in (a `cd` earlier on
// the line moves it, a computed one makes it unknown) and the home directory.
struct PathContext {
    std::optional<std::filesystem::path> working_directory;
    std::filesystem::path home;

    // The absolute, lexically normalised path a word names; absent when the
    // word is computed or leads somewhere unknown. A glob stands for the
    // directory it matches in: "/*" is "/".
    std::optional<std::string> resolve(const Word& word) const;
    // `/`, the top system directories and anything below them (but not the
    // user's own files below the home directory, even when that is /root),
    // /home and each user's home itself.
    bool is_system_path(std::string_view absolute) const;
};

struct WriteTarget {
    // The file's word: dd's "of=" is taken off.
    Word target;
    RedirectMode mode = RedirectMode::truncate;
};

struct CommandView {
    const SimpleCommand* command = nullptr;
    // The position of the command on its line.
    std::size_t index = 0;
    // Base name of the program that runs; empty when it is computed.
    std::string program;
    bool program_computed = false;
    // Base names of the wrappers looked through, outermost first.
    std::vector<std::string> wrappers;
    // The words after the program.
    std::vector<const Word*> args;
    // Files written by redirection, by dd's of=, by tee.
    std::vector<WriteTarget> writes;
};

// The view of `command`; a wrapper that only reports ("command -v dd")
// leaves an empty program.
CommandView view_command(const SimpleCommand& command, std::size_t index);

// The arguments that are not options: everything after "--", and every word
// not starting with "-" ("-" itself is an operand). `with_value` lists short
// options whose value is the next word.
std::vector<const Word*> operands(const CommandView& view, std::string_view with_value = {});

// Whether a short-option cluster ("-fdx") or a listed long option is present
// among the options before "--".
bool has_option(const CommandView& view, char short_option, std::string_view long_option = {});

}  // namespace tavik::tool::risk
