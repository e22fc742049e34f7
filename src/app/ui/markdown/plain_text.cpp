#include "app/ui/markdown/plain_text.hpp"

#include "app/ui/markdown/printable.hpp"
#include "app/ui/markdown/wrap.hpp"

namespace tavik::app::ui::markdown {
namespace {

// Source lines wrapped per call: bounds the rows built at once.
constexpr size_t LINES_PER_WRAP = 1024;

// A line that is its own single row: printable ASCII that fits and does
// not end in a space (the wrap drops spaces that end a line).
bool is_simple_row(std::string_view line, int width) {
    if (line.size() > size_t(width) || (!line.empty() && line.back() == ' '))
        return false;
    for (char c : line) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

}  // namespace

PlainText::PlainText(std::string text, SpanStyle style)
    : text_(std::move(text)), style_(std::move(style)) {}

void PlainText::set_text(std::string text) {
    if (text.size() >= text_.size() && std::string_view(text).starts_with(text_)) {
        append(std::string_view(text).substr(text_.size()));
        return;
    }
    text_ = std::move(text);
    width_ = -1;
}

void PlainText::append(std::string_view more) {
    text_ += more;
    up_to_date_ = false;
}

size_t PlainText::row_count(int width) {
    lay_out(width);
    return row_ends_.size();
}

StyledLine PlainText::row(int width, size_t index) {
    lay_out(width);
    StyledLine line;
    const size_t begin = index == 0 ? 0 : row_ends_[index - 1];
    if (row_ends_[index] > begin)
        line.spans.push_back({row_text_.substr(begin, row_ends_[index] - begin), style_});
    line.continues = row_continues_[index];
    return line;
}

void PlainText::lay_out(int width) {
    if (width != width_) {
        width_ = width;
        row_text_.clear();
        row_ends_.clear();
        row_continues_.clear();
        complete_end_ = 0;
        complete_rows_ = 0;
        up_to_date_ = false;
    }
    if (up_to_date_)
        return;
    // Forget the rows of the unfinished last line.
    row_text_.resize(complete_rows_ == 0 ? 0 : row_ends_[complete_rows_ - 1]);
    row_ends_.resize(complete_rows_);
    row_continues_.resize(complete_rows_);
    // Cut after the last LF: sanitizing restarts cleanly at a line's start,
    // and a CR just before the cut is already part of the finished lines.
    size_t last_newline = text_.rfind('\n');
    if (last_newline != std::string::npos && last_newline + 1 > complete_end_) {
        wrap_from(complete_end_, last_newline + 1);
        complete_end_ = last_newline + 1;
        complete_rows_ = row_ends_.size();
    }
    wrap_from(complete_end_, text_.size());
    up_to_date_ = true;
}

void PlainText::add_row(std::string_view shown, bool continues) {
    row_text_ += shown;
    row_ends_.push_back(row_text_.size());
    row_continues_.push_back(continues);
}

void PlainText::wrap_from(size_t begin, size_t end) {
    const std::string shown =
        printable_text(std::string_view(text_).substr(begin, end - begin), TERMINAL_TAB_STOP);
    std::string_view rest(shown);
    while (!rest.empty()) {
        // A run of source lines; a line at a time while they are simple.
        size_t run_end = 0;
        size_t lines = 0;
        while (run_end < rest.size() && lines < LINES_PER_WRAP) {
            const size_t newline = rest.find('\n', run_end);
            const size_t line_end = newline == std::string_view::npos ? rest.size() : newline;
            const std::string_view line = rest.substr(run_end, line_end - run_end);
            if (lines == 0 && is_simple_row(line, width_)) {
                add_row(line, false);
                run_end = newline == std::string_view::npos ? rest.size() : newline + 1;
                break;
            }
            if (is_simple_row(line, width_))
                break;  // the run ends before it; the next round takes it alone
            ++lines;
            run_end = newline == std::string_view::npos ? rest.size() : newline + 1;
        }
        if (lines > 0) {
            for (auto& row : wrap_spans({{std::string(rest.substr(0, run_end)), style_}}, width_)) {
                std::string text;
                for (auto& span : row.spans)
                    text += span.text;
                add_row(text, row.continues);
            }
        }
        rest.remove_prefix(run_end);
    }
}

}  // namespace tavik::app::ui::markdown
