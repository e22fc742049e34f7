/*
 * Splits a line in one left-to-right pass. read() looks at the character under the shared cursor
 * at_ and calls the method for that construct, which moves at_ past what it consumed. Words and
 * redirections gather in current_ until an operator makes finish() store it and note how the next
 * command is joined. Here-document delimiters wait in here_documents_ for the newline before their
 * bodies. Text inside a recorded substitution is kept but not split here; finding its commands
 * takes another read of that text.
 */
#include "tool/risk/shell_reader.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace tavik::tool::risk {
namespace {

// "\r" counts as blank, so "ls\r\n" gives the word "ls". Newline is left out because it ends a
// command.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Characters that end an unquoted word.
bool is_meta(char c) {
    return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' ||
           c == '<' || c == '>';
}

// Expects a character already checked with isxdigit: 'F' gives 'f' - 'a' + 10 = 15, but a letter
// past f would give 16 or more.
int hex_value(char c) {
    return std::isdigit(static_cast<unsigned char>(c))
               ? c - '0'
               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// The cast is needed because the cctype functions are undefined for negative values, which UTF-8
// bytes have where char is signed.
bool is_name_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Words that are the shell's grammar when they open a command.
bool is_reserved_word(std::string_view word) {
    static constexpr std::array<std::string_view, 18> WORDS = {
        "if",   "then", "else", "elif", "fi", "do",       "done", "while", "until",
        "case", "esac", "{",    "}",    "!",  "function", "time", "[[",    "]]"};
    for (std::string_view reserved : WORDS) {
        if (word == reserved)
            return true;
    }
    return false;
}

// A word and how it was typed. add_word() uses the flags to tell grammar and assignments from
// arguments, then stores just the Word.
struct ReadWord {
    Word word;
    bool quoted = false;
    // NAME=... before any quoting: an assignment when it opens a command.
    bool assignment = false;
};

// Good for one read(), which moves the result out. line_ is a view, so the caller's text must
// outlive the reader; the stored commands own their strings.
class Reader {
  public:
    explicit Reader(std::string_view line) : line_(line) {}

    std::vector<SimpleCommand> read() {
        // Two-character operators are tested before their first character alone, or "a && b" would
        // put a in the background. "&>" is kept out of the "&" branch so that read_redirection()
        // gets it.
        while (at_ < line_.size()) {
            const char c = line_[at_];
            if (is_blank(c)) {
                ++at_;
            } else if (c == '\\' && next_is('\n')) {
                at_ += 2;
            } else if (c == '#') {
                // A "#" is seen here only where a word could start; in "a#b" read_word() has
                // already taken it. The newline stays unread so that it still ends the command.
                while (at_ < line_.size() && line_[at_] != '\n')
                    ++at_;
            } else if (c == '\n') {
                // The cursor must be past the newline before skip_here_documents() runs, which
                // takes at_ as the start of the first body.
                ++at_;
                finish(Joint::sequence);
                skip_here_documents();
            } else if (c == ';') {
                // ";;" ends a case branch; either way a new command begins.
                at_ += next_is(';') ? 2 : 1;
                finish(Joint::sequence);
            } else if (c == '&' && next_is('&')) {
                at_ += 2;
                finish(Joint::and_then);
            } else if (c == '|' && next_is('|')) {
                at_ += 2;
                finish(Joint::or_else);
            } else if (c == '|') {
                at_ += next_is('&') ? 2 : 1;
                finish(Joint::pipe);
            } else if (c == '&' && !next_is('>')) {
                ++at_;
                current_.background = true;
                finish(Joint::sequence);
            } else if (c == '(') {
                open_paren();
            } else if (c == ')') {
                ++at_;
                finish(Joint::sequence);
            } else if (!read_redirection()) {
                // read_redirection() leaves at_ alone when it returns false, so digits it looked
                // past are still read as part of the word.
                add_word(read_word());
            }
        }
        // The last command may have no operator after it; without this call a plain "ls" would be
        // lost.
        finish(Joint::sequence);
        return std::move(commands_);
    }

  private:
    bool next_is(char c) const { return at_ + 1 < line_.size() && line_[at_ + 1] == c; }

    void finish(Joint next) {
        // A lone redirection such as "> f" still counts as a command. In "(a) | b" the ")" stores
        // a and sets sequence; the "|" then finds nothing gathered and changes sequence to pipe,
        // so b is joined by the pipe.
        if (current_.words.empty() && current_.redirections.empty() &&
            current_.defines_function.empty()) {
            // Nothing but grammar since the last operator ("a | (b)"): the
            // next command keeps the joint that came before.
            if (current_.joint == Joint::sequence)
                current_.joint = next;
            return;
        }
        commands_.push_back(std::move(current_));
        current_ = SimpleCommand{};
        current_.joint = next;
    }

    // `name ( )` defines a function; any other "(" opens a subshell.
    void open_paren() {
        std::size_t close = at_ + 1;
        while (close < line_.size() && is_blank(line_[close]))
            ++close;
        // "f ( )" has one word before the bracket, so f moves from words to defines_function and
        // is stored as a command without words. Otherwise just the "(" is consumed, and whatever
        // came before it is stored.
        if (current_.words.size() == 1 && current_.redirections.empty() && close < line_.size() &&
            line_[close] == ')') {
            current_.defines_function = std::move(current_.words.front().text);
            current_.words.clear();
            at_ = close + 1;
        } else {
            ++at_;
        }
        finish(Joint::sequence);
    }

    // A dropped word leaves words empty, so the next one is tested as well: "if ! grep x" keeps
    // "grep x", and "A=1 B=2 env" keeps "env". After the first kept word nothing is dropped: "echo
    // if" has two words.
    void add_word(ReadWord word) {
        if (current_.words.empty() && word.assignment)
            return;
        // Quoting takes away a word's grammatical meaning, so a quoted "if" stays as a command
        // name.
        if (current_.words.empty() && !word.quoted && !word.word.computed &&
            is_reserved_word(word.word.text))
            return;
        current_.words.push_back(std::move(word.word));
    }

    // A redirection operator at `at_` and its target; false when there is none.
    bool read_redirection() {
        // op looks ahead while at_ waits, in case this is no redirection. Leading digits are the
        // descriptor number, which is passed over and not recorded.
        std::size_t op = at_;
        while (op < line_.size() && std::isdigit(static_cast<unsigned char>(line_[op])))
            ++op;
        // "&" belongs to the operator only with no digits before it: in "2&>f" the "2" is read as
        // a word first.
        if (op < line_.size() && line_[op] == '&' && op == at_ && op + 1 < line_.size() &&
            line_[op + 1] == '>') {
            ++op;
        } else if (op >= line_.size() || (line_[op] != '<' && line_[op] != '>')) {
            return false;
        }
        // <( and >( are process substitutions, part of a word.
        if (op + 1 < line_.size() && line_[op + 1] == '(' && line_[op] != '&')
            return false;
        bool both_streams = line_[op] == '&';
        if (both_streams)
            ++op;
        const char direction = line_[op];
        ++op;
        RedirectMode mode = direction == '<' ? RedirectMode::read : RedirectMode::truncate;
        bool here_document = false;
        bool strip_tabs = false;
        bool duplicate = false;
        auto next = [&](char c) { return op < line_.size() && line_[op] == c; };
        if (direction == '>') {
            if (next('>')) {
                mode = RedirectMode::append;
                ++op;
            } else if (next('|')) {
                ++op;
            } else if (next('&') && !both_streams) {
                duplicate = true;
                ++op;
            }
        } else if (next('<')) {
            ++op;
            if (next('<')) {
                ++op;  // <<< here-string: its word is text, not a file
            } else {
                here_document = true;
                if (next('-')) {
                    strip_tabs = true;
                    ++op;
                }
            }
        } else if (next('&') || next('>')) {
            duplicate = next('&');
            ++op;
        }
        at_ = op;
        while (at_ < line_.size() && is_blank(line_[at_]))
            ++at_;
        // An operator without a target, as in "cat >", is consumed and not recorded. Returning
        // false here would make read() add an empty word.
        if (at_ >= line_.size() || is_meta(line_[at_]))
            return true;
        ReadWord target = read_word();
        // read_word() has removed the quotes, so <<'EOF' waits for the line EOF. The delimiter is
        // queued and adds no entry to redirections.
        if (here_document) {
            here_documents_.emplace_back(std::move(target.word.text), strip_tabs);
            return true;
        }
        // >&2 and 2>&1 copy a descriptor; >&file is &>file.
        const std::string& text = target.word.text;
        // "2>&1" has the all-digit target "1" and records nothing; ">&out" goes on and records out
        // with truncate. The empty check is needed because find_first_not_of gives npos for empty
        // text too.
        if (duplicate && !text.empty() &&
            (text == "-" || text.find_first_not_of("0123456789") == std::string::npos))
            return true;
        current_.redirections.push_back(Redirection{mode, std::move(target.word)});
        return true;
    }

    // The bodies of here documents follow the line that opened them.
    void skip_here_documents() {
        // Bodies are taken in the order of their operators: "cat <<A <<B" skips to the line A,
        // then to B. A delimiter that never comes uses up all remaining text.
        for (const auto& [delimiter, strip_tabs] : here_documents_) {
            while (at_ < line_.size()) {
                std::size_t end = line_.find('\n', at_);
                if (end == std::string_view::npos)
                    end = line_.size();
                std::string_view body_line = line_.substr(at_, end - at_);
                // With "<<-" the line "\t\tEOF" matches EOF. A line of nothing but tabs makes the
                // search return npos, which min turns into the line's length.
                if (strip_tabs)
                    body_line.remove_prefix(
                        std::min(body_line.find_first_not_of('\t'), body_line.size()));
                at_ = std::min(end + 1, line_.size());
                if (body_line == delimiter)
                    break;
            }
        }
        here_documents_.clear();
    }

    // The end of the bracketed text opened just before `from` ("(" or "{"),
    // skipping quotes and nested brackets; the line's end when it never closes.
    std::size_t closing(std::size_t from, char open, char close) const {
        // In "$(a (b))" the search starts at index 2 with depth 1, rises to 2 at index 4, falls to
        // 1 at 6 and returns 7.
        int depth = 1;
        std::size_t i = from;
        while (i < line_.size()) {
            const char c = line_[i];
            if (c == '\\') {
                i += 2;
                continue;
            }
            // Brackets inside quotes do not count. A backslash can hide the closing quote in
            // double quotes but not in single ones.
            if (c == '\'' || c == '"') {
                std::size_t end = i + 1;
                while (end < line_.size() && line_[end] != c) {
                    if (c == '"' && line_[end] == '\\')
                        ++end;
                    ++end;
                }
                i = end + 1;
                continue;
            }
            if (c == open) {
                ++depth;
            } else if (c == close && --depth == 0) {
                return i;
            }
            ++i;
        }
        return line_.size();
    }

    // A substitution's inner text from `begin` to `end`; the word takes it as typed.
    void take_substitution(Word& word, std::size_t start, std::size_t begin, std::size_t end) {
        // For "$(ls)x", start is 0, begin 2 and end 4: "ls" is recorded, the text gains "$(ls)",
        // and at_ becomes 5. The clamp covers a substitution that never closes.
        word.computed = true;
        word.substitutions.emplace_back(line_.substr(begin, end - begin));
        const std::size_t stop = std::min(end + 1, line_.size());
        word.text.append(line_.substr(start, stop - start));
        at_ = stop;
    }

    // $... at `at_`, inside double quotes or not.
    void read_dollar(Word& word, bool in_double_quotes) {
        const std::size_t start = at_;
        const char next = at_ + 1 < line_.size() ? line_[at_ + 1] : '\0';
        if (next == '(' && at_ + 2 < line_.size() && line_[at_ + 2] == '(') {
            std::size_t end = closing(at_ + 2, '(', ')');
            word.computed = true;
            end = std::min(end + 2, line_.size());
            word.text.append(line_.substr(start, end - start));
            at_ = end;
        } else if (next == '(') {
            take_substitution(word, start, at_ + 2, closing(at_ + 2, '(', ')'));
        } else if (next == '{') {
            const std::size_t end = std::min(closing(at_ + 2, '{', '}') + 1, line_.size());
            word.computed = true;
            word.text.append(line_.substr(start, end - start));
            at_ = end;
        } else if (is_name_start(next)) {
            std::size_t end = at_ + 1;
            while (end < line_.size() && is_name_char(line_[end]))
                ++end;
            word.computed = true;
            word.text.append(line_.substr(start, end - start));
            at_ = end;
        } else if (next != '\0' &&
                   std::string_view("0123456789?!#$*@-").find(next) != std::string_view::npos) {
            // One character only: "$10" is the parameter $1 followed by a plain 0.
            word.computed = true;
            word.text.append(line_.substr(start, 2));
            at_ += 2;
        } else if (next == '\'' && !in_double_quotes) {
            at_ += 2;
            read_ansi_c_quote(word);
        } else if (next == '"' && !in_double_quotes) {
            ++at_;  // $"..." is a translated string: plain double quotes here
        } else {
            // A "$" that starts nothing, at the end of a word or before a single quote inside
            // double quotes, is literal and does not mark the word as computed.
            word.text += '$';
            ++at_;
        }
    }

    void read_backquote(Word& word) {
        const std::size_t start = at_;
        std::size_t end = at_ + 1;
        // A backslash hides the next character, so an escaped backquote does not end the text. The
        // step of 2 can pass the line's end, hence the clamp below.
        while (end < line_.size() && line_[end] != '`')
            end += line_[end] == '\\' ? 2 : 1;
        end = std::min(end, line_.size());
        take_substitution(word, start, start + 1, end);
    }

    // $'...': the shell decodes C escapes; the word is still literal.
    void read_ansi_c_quote(Word& word) {
        while (at_ < line_.size() && line_[at_] != '\'') {
            char c = line_[at_++];
            if (c == '\\' && at_ < line_.size()) {
                const char e = line_[at_++];
                switch (e) {
                    case 'n':
                        c = '\n';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    case 'x': {
                        // At most two digits: \x41 gives 4 * 16 + 1 = 65, the letter A.
                        int value = 0;
                        for (int digits = 0; digits < 2 && at_ < line_.size() &&
                                             std::isxdigit(static_cast<unsigned char>(line_[at_]));
                             ++digits)
                            value = value * 16 + hex_value(line_[at_++]);
                        c = static_cast<char>(value);
                        break;
                    }
                    default:
                        if (e >= '0' && e <= '7') {
                            // At most three digits, the first already in e: \101 gives 1, then 8,
                            // then 65.
                            int value = e - '0';
                            for (int digits = 1; digits < 3 && at_ < line_.size() &&
                                                 line_[at_] >= '0' && line_[at_] <= '7';
                                 ++digits)
                                value = value * 8 + (line_[at_++] - '0');
                            c = static_cast<char>(value);
                        } else {
                            // An escaped single quote ends up here as plain text; at_ is already
                            // past it, so the loop does not take it for the end.
                            c = e;
                        }
                }
            }
            word.text += c;
        }
        ++at_;
    }

    void read_double_quoted(Word& word) {
        ++at_;
        while (at_ < line_.size() && line_[at_] != '"') {
            const char c = line_[at_];
            // In double quotes a backslash escapes only these characters: "\$" gives "$", "\d"
            // keeps both characters, and backslash-newline vanishes.
            if (c == '\\' && at_ + 1 < line_.size() &&
                std::string_view("$`\"\\\n").find(line_[at_ + 1]) != std::string_view::npos) {
                if (line_[at_ + 1] != '\n')
                    word.text += line_[at_ + 1];
                at_ += 2;
            } else if (c == '$') {
                read_dollar(word, true);
            } else if (c == '`') {
                read_backquote(word);
            } else {
                word.text += c;
                ++at_;
            }
        }
        ++at_;
    }

    ReadWord read_word() {
        ReadWord out;
        Word& word = out.word;
        // True while the text could still be a variable name. "A1=x" is an assignment; "1A=x" is
        // not, since a digit cannot start a name.
        bool name_so_far = true;
        while (at_ < line_.size()) {
            const char c = line_[at_];
            // Must come before the is_meta() test, which would end the word at "<" or ">".
            if ((c == '<' || c == '>') && next_is('(')) {
                take_substitution(word, at_, at_ + 2, closing(at_ + 2, '(', ')'));
                name_so_far = false;
                continue;
            }
            if (is_meta(c))
                break;
            // Tested before the next check, because "=" is no name character and clears
            // name_so_far.
            if (c == '=' && name_so_far && !word.text.empty() && !out.quoted)
                out.assignment = true;
            if (!(is_name_char(c) && (!word.text.empty() || is_name_start(c))))
                name_so_far = false;
            if (c == '\'') {
                out.quoted = true;
                const std::size_t end = std::min(line_.find('\'', at_ + 1), line_.size());
                word.text.append(line_.substr(at_ + 1, end - at_ - 1));
                at_ = end + 1;
            } else if (c == '"') {
                out.quoted = true;
                read_double_quoted(word);
            } else if (c == '\\') {
                out.quoted = true;
                if (at_ + 1 < line_.size() && line_[at_ + 1] != '\n')
                    word.text += line_[at_ + 1];
                at_ += 2;
            } else if (c == '$') {
                if (next_is('\''))
                    out.quoted = true;
                read_dollar(word, false);
            } else if (c == '`') {
                read_backquote(word);
            } else {
                word.text += c;
                ++at_;
            }
        }
        // An unclosed quote or a final backslash steps past the end: for "a\" at_ reaches 3 in a
        // line of 2 characters. The clamp brings it back to the size.
        at_ = std::min(at_, line_.size());
        return out;
    }

    std::string_view line_;
    std::size_t at_ = 0;
    // Its joint is set when the command before it is finished, before any of its own words are
    // read.
    SimpleCommand current_;
    std::vector<SimpleCommand> commands_;
    std::vector<std::pair<std::string, bool>> here_documents_;
};

}  // namespace

std::vector<SimpleCommand> read_shell_line(std::string_view line) {
    return Reader(line).read();
}

}  // namespace tavik::tool::risk
