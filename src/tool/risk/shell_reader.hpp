#pragma once

// Reads a command line the way the shell will read it, without running or
// expanding anything: the line becomes simple commands, each a list of words
// with quotes and escapes resolved and its redirections taken out. What the
// shell would compute at run time ($x, $(...), `...`) is kept as written and
// flagged, so a caller can tell a name it knows from one it cannot.

#include <string>
#include <string_view>
#include <vector>

namespace tavik::tool::risk {

struct Word {
    // The word with quotes and escapes resolved; expansions stay as typed.
    std::string text;
    // Part of the word is computed by the shell: a parameter, a command or
    // process substitution, arithmetic.
    bool computed = false;
    // The command lines inside $(...), `...`, <(...) and >(...) of the word,
    // which the shell runs too.
    std::vector<std::string> substitutions;
};

enum class RedirectMode {
    // >, >|, 2>, &>: the target is emptied first.
    truncate,
    // >>, 2>>, &>>
    append,
    // <, <<, <<<, <>
    read,
};

struct Redirection {
    RedirectMode mode = RedirectMode::truncate;
    Word target;
};

// How a simple command is joined to the one before it.
enum class Joint {
    first,
    sequence,  // ; & newline ( )
    and_then,  // &&
    or_else,   // ||
    pipe,      // | |&
};

struct SimpleCommand {
    // Assignments (NAME=value) before the command name are left out.
    std::vector<Word> words;
    std::vector<Redirection> redirections;
    Joint joint = Joint::first;
    // `name() { ... }` defines a function of this name; its body follows as
    // commands of its own.
    std::string defines_function;
    // Started in the background (followed by a single &).
    bool background = false;
};

// The simple commands of `line` in the order the shell meets them. Reserved
// words (if, then, do, {, !, ...) at the start of a command are grammar, not
// commands, and are dropped. Never throws; an unterminated quote simply runs
// to the end of the line, as the shell's error would leave nothing to run.
std::vector<SimpleCommand> read_shell_line(std::string_view line);

}  // namespace tavik::tool::risk
