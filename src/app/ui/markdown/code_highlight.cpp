/*
 * Cuts one line of code into styled spans in a single pass from left to right. The language name,
 * compared in lower case, decides which comment marks count and whether words are read the shell
 * way. At each position a comment is tried first, then a quoted string, then a word; what is left
 * goes out plain, one byte at a time. Nothing is carried from one line to the next, so a comment
 * or string that spans lines is not followed.
 */
#include "app/ui/markdown/code_highlight.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "app/ui/markdown/look.hpp"
#include "sys/text.hpp"

namespace tavik::app::ui::markdown {
namespace {

constexpr std::array HASH_COMMENT_LANGUAGES = {
    "bash", "sh",  "shell", "zsh", "fish", "console",    "python",   "py",   "ruby", "rb",   "perl",
    "yaml", "yml", "toml",  "ini", "conf", "dockerfile", "makefile", "make", "r",    "nginx"};

constexpr std::array SLASH_COMMENT_LANGUAGES = {
    "c",   "cpp",  "c++",   "h",     "hpp",    "java",  "javascript", "js", "typescript",
    "ts",  "go",   "rust",  "rs",    "kotlin", "swift", "csharp",     "cs", "scala",
    "php", "dart", "json5", "jsonc", "groovy", "proto", "jsx",        "tsx"};

// Languages whose words are shell words: a keyword only counts when it is
// the whole word, so `var` in /var/log or `for` in for.txt stays plain.
constexpr std::array SHELL_LANGUAGES = {"bash", "sh", "shell", "zsh", "fish", "console", "ksh"};

// One list serves every language, so `fn` is coloured in Python too. Matching is exact and minds
// case.
constexpr std::array KEYWORDS = {
    "if",      "else",      "elif",      "for",     "while",  "do",    "done",     "then",
    "fi",      "case",      "esac",      "in",      "return", "break", "continue", "switch",
    "def",     "class",     "struct",    "enum",    "import", "from",  "as",       "with",
    "try",     "except",    "catch",     "finally", "throw",  "raise", "function", "fn",
    "func",    "let",       "const",     "var",     "mut",    "pub",   "static",   "public",
    "private", "protected", "new",       "delete",  "lambda", "yield", "async",    "await",
    "and",     "or",        "not",       "is",      "None",   "True",  "False",    "null",
    "nullptr", "true",      "false",     "void",    "int",    "bool",  "auto",     "namespace",
    "using",   "package",   "interface", "type",    "impl",   "trait", "match",    "export",
    "local",   "echo",      "sudo"};

// Compares the text, not the pointers, because `name` is a string_view. A language name has to be
// in lower case already.
template <size_t N>
bool contains(const std::array<const char*, N>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const char* candidate) { return name == candidate; });
}

// The cast is needed: std::isalnum is undefined for the negative values a char can have in UTF-8
// text.
bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Characters that end a shell word besides blanks; quotes end the part a
// keyword could be.
bool ends_shell_word(char c) {
    return std::isspace(static_cast<unsigned char>(c)) ||
           std::string_view(";|&()<>\"'`").find(c) != std::string_view::npos;
}

bool all_digits(std::string_view word) {
    return std::all_of(word.begin(), word.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// `rest` must not be empty because of front(); substr(0, 2) just comes out shorter when one
// character is left.
bool starts_comment(std::string_view rest, bool hash_comments, bool slash_comments) {
    return (hash_comments && rest.front() == '#') || (slash_comments && rest.substr(0, 2) == "//");
}

// Length of the quoted string at the start of `rest`, up to and with its
// closing quote (or the line's end when it is not closed).
size_t quoted_length(std::string_view rest) {
    // Starts past the opening quote, and a backslash skips the character after it: for `"a\"b" c`
    // the index goes 1, 2, 4, 5 and the length is 6.
    size_t i = 1;
    while (i < rest.size() && rest[i] != rest.front())
        i += rest[i] == '\\' ? 2 : 1;
    // Without a closing quote the index ends at the line's end, or one past it after a final
    // backslash, so the length is capped.
    return std::min(i + 1, rest.size());
}

}  // namespace

std::vector<Span> highlight_code_line(std::string_view line, std::string_view language) {
    const SpanStyle plain = look::code_block();
    if (language.empty())
        return {{std::string(line), plain}};
    const std::string lang = sys::ascii_lower(language);
    const bool hash_comments = contains(HASH_COMMENT_LANGUAGES, lang);
    const bool slash_comments = contains(SLASH_COMMENT_LANGUAGES, lang);
    const bool shell_words = contains(SHELL_LANGUAGES, lang);

    std::vector<Span> spans;
    // Text in the style of the last span is joined to it, so a run of plain words and blanks
    // becomes one span.
    auto add = [&](std::string_view text, const SpanStyle& style) {
        if (!spans.empty() && spans.back().style == style)
            spans.back().text += text;
        else
            spans.push_back({std::string(text), style});
    };
    size_t i = 0;
    while (i < line.size()) {
        std::string_view rest = line.substr(i);
        char c = rest.front();
        size_t length = 1;
        // Quoted strings and words are consumed whole, so a `#` inside quotes, or inside a shell
        // word such as `a#b`, never gets here.
        if (starts_comment(rest, hash_comments, slash_comments)) {
            add(rest, look::code_comment());
            break;
        }
        if (c == '"' || c == '\'' || c == '`') {
            length = quoted_length(rest);
            add(rest.substr(0, length), look::code_string());
        } else if (shell_words && !ends_shell_word(c)) {
            // The word runs to the next blank, operator or quote, so `/var/log` is looked up as a
            // whole. `8080` is a number, `3.5` is not.
            while (length < rest.size() && !ends_shell_word(rest[length]))
                ++length;
            std::string_view word = rest.substr(0, length);
            add(word, all_digits(word)           ? look::code_number()
                      : contains(KEYWORDS, word) ? look::code_keyword()
                                                 : plain);
        } else if (is_word_char(c)) {
            while (length < rest.size() && is_word_char(rest[length]))
                ++length;
            std::string_view word = rest.substr(0, length);
            // The first character decides: `0x1F` is a number and `x1` is not, while `3.14`
            // becomes two numbers around a plain dot.
            bool number = std::isdigit(static_cast<unsigned char>(c));
            add(word, number                     ? look::code_number()
                      : contains(KEYWORDS, word) ? look::code_keyword()
                                                 : plain);
        } else {
            add(rest.substr(0, 1), plain);
        }
        // `length` is at least 1 in every branch, so the loop always moves on.
        i += length;
    }
    return spans;
}

}  // namespace tavik::app::ui::markdown
