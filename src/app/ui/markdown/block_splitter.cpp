#include "app/ui/markdown/block_splitter.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/markdown/printable.hpp"

namespace tavik::app::ui::markdown {
namespace {

// A fenced code block, inside the list item whose text starts at column
// `container` (0 at the margin).
struct Fence {
    char mark;
    size_t length;
    size_t container;
};

// What the previous line leaves behind, which decides how an indented line
// that looks like a fence is read: after a paragraph line the parser opens
// a fence there, however deep the indent; after a blank line (`boundary`),
// a heading, a rule or code (`other`) it is indented code. After a quote or
// a table row (`unsure`) it may be either.
enum class Previous { boundary, paragraph, other, unsure };

size_t indent_of(std::string_view line) {
    size_t indent = line.find_first_not_of(' ');
    return indent == std::string_view::npos ? line.size() : indent;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(' ') == std::string_view::npos;
}

size_t run_length(std::string_view text, char c) {
    size_t end = text.find_first_not_of(c);
    return end == std::string_view::npos ? text.size() : end;
}

// A fence's opening line, the indentation already taken off.
std::optional<Fence> fence_shape(std::string_view rest) {
    if (rest.empty() || (rest.front() != '`' && rest.front() != '~'))
        return std::nullopt;
    size_t length = run_length(rest, rest.front());
    if (length < 3)
        return std::nullopt;
    // A backtick fence's info string has no backticks: "```a`b" is inline code.
    if (rest.front() == '`' && rest.substr(length).find('`') != std::string_view::npos)
        return std::nullopt;
    return Fence{rest.front(), length, 0};
}

// Where the text of a list item starts, or 0 when `line` starts none.
size_t list_item_content(std::string_view line) {
    const size_t indent = indent_of(line);
    std::string_view rest = line.substr(indent);
    size_t marker = 0;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+' || rest[0] == '*')) {
        marker = 1;
    } else {
        size_t digits = rest.find_first_not_of("0123456789");
        if (digits == 0 || digits > 9 || digits == std::string_view::npos ||
            (rest[digits] != '.' && rest[digits] != ')'))
            return 0;
        marker = digits + 1;
    }
    if (marker == rest.size())
        return indent + marker + 1;
    if (rest[marker] != ' ')
        return 0;
    const size_t spaces = run_length(rest.substr(marker), ' ');
    // Five spaces or more: the text is indented code one space after the marker.
    const bool text_follows = marker + spaces < rest.size();
    return indent + marker + (text_follows && spaces <= 4 ? spaces : 1);
}

bool is_atx_heading(std::string_view rest) {
    size_t level = run_length(rest, '#');
    return level >= 1 && level <= 6 && (level == rest.size() || rest[level] == ' ');
}

// "---", "* * *", "___".
bool is_thematic_break(std::string_view rest) {
    const char c = rest.front();
    if (c != '-' && c != '*' && c != '_')
        return false;
    size_t marks = 0;
    for (char r : rest) {
        if (r == c)
            ++marks;
        else if (r != ' ')
            return false;
    }
    return marks >= 3;
}

// "===" or "---" under a paragraph makes it a heading.
bool is_heading_underline(std::string_view rest) {
    const char c = rest.front();
    return (c == '=' || c == '-') && is_blank(rest.substr(run_length(rest, c)));
}

bool is_reference_definition(std::string_view line) {
    if (indent_of(line) > 3)
        return false;
    std::string_view rest = line.substr(indent_of(line));
    size_t close = rest.find(']');
    return rest.size() > 1 && rest.front() == '[' && close != std::string_view::npos && close > 1 &&
           close + 1 < rest.size() && rest[close + 1] == ':';
}

bool has_bare_cr(std::string_view line) {
    size_t cr = line.find('\r');
    return cr != std::string_view::npos && cr + 1 < line.size();
}

// One pass over the complete lines of the unfinished block.
class Scan {
  public:
    enum class Verdict { go_on, cut_before, uncuttable };

    // `line` as the layout sees it: tabs expanded, no line end.
    Verdict read(std::string_view line, bool first_of_block);

  private:
    Verdict read_outside_fence(std::string_view line, bool first_of_block);
    // What `line`, which opens no fence, leaves behind for the next one.
    Previous kind_of(std::string_view line, size_t indent, size_t depth, size_t item) const;
    size_t container_of(size_t indent) const;
    void end_items_beyond(size_t column);

    std::optional<Fence> fence_;
    std::vector<size_t> items_;  // text columns of the open list items, outermost first
    Previous previous_ = Previous::boundary;
    bool after_blank_ = false;
    bool in_table_ = false;  // since the last blank line, a line may have been a table's
};

Scan::Verdict Scan::read(std::string_view line, bool first_of_block) {
    if (fence_) {
        if (is_blank(line))
            return Verdict::go_on;
        const size_t indent = indent_of(line);
        std::string_view rest = line.substr(indent);
        const size_t length = run_length(rest, fence_->mark);
        // The parser takes a closing line even left of the list item's text.
        if (indent <= fence_->container + 3 && length >= fence_->length &&
            is_blank(rest.substr(length))) {
            fence_.reset();
            previous_ = Previous::other;
            return Verdict::go_on;
        }
        // Any other line left of the item's text ends the item and its fence.
        if (indent >= fence_->container)
            return Verdict::go_on;
        fence_.reset();
    }
    return read_outside_fence(line, first_of_block);
}

Scan::Verdict Scan::read_outside_fence(std::string_view line, bool first_of_block) {
    if (is_blank(line)) {
        after_blank_ = true;
        in_table_ = false;
        previous_ = Previous::boundary;
        return Verdict::go_on;
    }
    const size_t indent = indent_of(line);
    const size_t item = list_item_content(line);
    Verdict verdict = Verdict::go_on;
    if (after_blank_) {
        if (!first_of_block && indent == 0 && !(item > 0 && !items_.empty())) {
            verdict = Verdict::cut_before;
            items_.clear();
        }
        if (item == 0)
            end_items_beyond(indent);
    }
    after_blank_ = false;

    const size_t container = container_of(indent);
    const size_t depth = indent - container;
    std::optional<Fence> opener;
    if (item > 0) {
        end_items_beyond(indent);
        items_.push_back(item);
        opener = fence_shape(line.substr(std::min(item, line.size())));
        if (opener)
            opener->container = item;
    } else if (auto shape = fence_shape(line.substr(indent))) {
        // Under a paragraph line even a deeply indented fence opens one.
        if (depth <= 3 || previous_ == Previous::paragraph) {
            opener = shape;
            opener->container = container;
        } else if (previous_ == Previous::unsure) {
            return Verdict::uncuttable;
        }
    }
    // A fence right under a table row may be read as one more row, and the
    // fences after it then pair up otherwise: no cut is safe.
    if (opener && in_table_)
        return Verdict::uncuttable;
    in_table_ = in_table_ || line.find('|') != std::string_view::npos;
    previous_ = opener ? Previous::other : kind_of(line, indent, depth, item);
    fence_ = opener;
    return verdict;
}

// What a line of text that opens no fence leaves behind, its indentation
// (up to three columns) taken off.
Previous kind_of_text(std::string_view rest, Previous previous) {
    if (is_blank(rest) || rest.front() == '>' || rest.find('|') != std::string_view::npos ||
        list_item_content(rest) > 0)
        return Previous::unsure;
    if (is_atx_heading(rest) || is_thematic_break(rest) ||
        (previous == Previous::paragraph && is_heading_underline(rest)))
        return Previous::other;
    return Previous::paragraph;
}

Previous Scan::kind_of(std::string_view line, size_t indent, size_t depth, size_t item) const {
    if (item > 0)
        return kind_of_text(line.substr(std::min(item, line.size())), Previous::boundary);
    // Deeper in, a paragraph goes on; anything else is indented code.
    if (depth >= 4)
        return previous_ == Previous::paragraph || previous_ == Previous::unsure ? previous_
                                                                                 : Previous::other;
    return kind_of_text(line.substr(indent), previous_);
}

size_t Scan::container_of(size_t indent) const {
    for (auto column = items_.rbegin(); column != items_.rend(); ++column) {
        if (*column <= indent)
            return *column;
    }
    return 0;
}

void Scan::end_items_beyond(size_t column) {
    while (!items_.empty() && items_.back() > column)
        items_.pop_back();
}

}  // namespace

void BlockSplitter::reset() {
    block_ends_.clear();
    uncuttable_ = false;
}

bool BlockSplitter::update(std::string_view text) {
    Scan scan;
    size_t at = tail_start();
    while (!uncuttable_) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            break;  // the last line may still grow into something else
        std::string_view raw_line = text.substr(at, end - at);
        // Classify what the layout will see, after escapes and tabs are gone.
        std::string line = printable_text(raw_line, MARKDOWN_TAB_STOP);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();  // a CRLF line end
        const auto verdict = has_bare_cr(raw_line) || is_reference_definition(line)
                                 ? Scan::Verdict::uncuttable
                                 : scan.read(line, at == tail_start());
        if (verdict == Scan::Verdict::uncuttable) {
            uncuttable_ = true;
            bool had_cuts = !block_ends_.empty();
            block_ends_.clear();
            return !had_cuts;
        }
        if (verdict == Scan::Verdict::cut_before)
            block_ends_.push_back(at);
        at = end + 1;
    }
    return true;
}

}  // namespace tavik::app::ui::markdown
