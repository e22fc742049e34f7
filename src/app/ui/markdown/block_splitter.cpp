#include "app/ui/markdown/block_splitter.hpp"

#include <optional>
#include <string>

#include "app/ui/markdown/printable.hpp"

namespace tavik::app::ui::markdown {
namespace {

struct Fence {
    char mark;
    size_t length;
    size_t indent;
};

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

std::optional<Fence> opening_fence(std::string_view line) {
    size_t indent = indent_of(line);
    std::string_view rest = line.substr(indent);
    // Four columns in, a fence is the text of an indented code block.
    if (indent > 3 || rest.empty() || (rest.front() != '`' && rest.front() != '~'))
        return std::nullopt;
    size_t length = run_length(rest, rest.front());
    if (length < 3)
        return std::nullopt;
    // A backtick fence's info string has no backticks: "```a`b" is inline code.
    if (rest.front() == '`' && rest.substr(length).find('`') != std::string_view::npos)
        return std::nullopt;
    return Fence{rest.front(), length, indent};
}

bool closes(const Fence& fence, std::string_view line) {
    size_t indent = indent_of(line);
    std::string_view rest = line.substr(indent);
    size_t length = run_length(rest, fence.mark);
    return indent <= fence.indent + 3 && length >= fence.length && is_blank(rest.substr(length));
}

bool is_list_marker(std::string_view line) {
    std::string_view rest = line.substr(indent_of(line));
    size_t marker = 0;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+' || rest[0] == '*')) {
        marker = 1;
    } else {
        size_t digits = rest.find_first_not_of("0123456789");
        if (digits == 0 || digits > 9 || digits == std::string_view::npos ||
            (rest[digits] != '.' && rest[digits] != ')'))
            return false;
        marker = digits + 1;
    }
    return marker == rest.size() || rest[marker] == ' ';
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

}  // namespace

void BlockSplitter::reset() {
    block_ends_.clear();
    uncuttable_ = false;
}

bool BlockSplitter::update(std::string_view text) {
    std::optional<Fence> fence;
    bool after_blank = false;
    bool block_has_list = false;
    bool in_table = false;  // since the last blank line, a line may have been a table's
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
        // A fence right under a table row may be read as one more row, and
        // the fences after it then pair up otherwise: no cut is safe.
        const bool fence_in_table = !fence && in_table && opening_fence(line);
        if (has_bare_cr(raw_line) || is_reference_definition(line) || fence_in_table) {
            uncuttable_ = true;
            bool had_cuts = !block_ends_.empty();
            block_ends_.clear();
            return !had_cuts;
        }
        if (fence) {
            if (closes(*fence, line))
                fence.reset();
        } else if (is_blank(line)) {
            after_blank = true;
            in_table = false;
        } else {
            in_table = in_table || line.find('|') != std::string::npos;
            if (after_blank && at != tail_start() && indent_of(line) == 0 &&
                !(block_has_list && is_list_marker(line))) {
                block_ends_.push_back(at);
                block_has_list = false;
            }
            after_blank = false;
            fence = opening_fence(line);
            block_has_list = block_has_list || is_list_marker(line);
        }
        at = end + 1;
    }
    return true;
}

}  // namespace tavik::app::ui::markdown
