#include "app/ui/markdown/plain_text.hpp"

#include <algorithm>

#include "app/ui/markdown/printable.hpp"
#include "app/ui/markdown/wrap.hpp"

namespace tavik::app::ui::markdown {
namespace {

// Source lines wrapped per call: bounds the rows built at once.
constexpr size_t LINES_PER_WRAP = 1024;
// Text made harmless per call, cut after a line: bounds the copy it makes.
constexpr size_t PIECE_BYTES = 64 * 1024;

// A line that is its own single row: printable ASCII that fits and does
// not end in a space (the wrap drops spaces that end a line).
bool is_simple_row(std::string_view line, int width) {
    if (line.size() > size_t(width) || (!line.empty() && line.back() == ' '))
        return false;
    return std::all_of(line.begin(), line.end(), is_printable_ascii);
}

// Text that making harmless leaves as it is.
bool shows_as_is(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\n' || is_printable_ascii(c); });
}

}  // namespace

PlainText::PlainText(std::string_view text, SpanStyle style, size_t chunk_bytes)
    : text_(chunk_bytes), style_(std::move(style)), converted_(chunk_bytes) {
    text_.append(text);
}

void PlainText::set_text(std::string text) {
    if (text_.is_prefix_of(text)) {
        append(std::string_view(text).substr(text_.size()));
        return;
    }
    text_.clear();
    text_.append(text);
    width_ = -1;
}

void PlainText::append(std::string_view more) {
    text_.append(more);
    up_to_date_ = false;
}

size_t PlainText::row_count(int width) {
    lay_out(width);
    return rows_.size();
}

StyledLine PlainText::row(int width, size_t index) {
    lay_out(width);
    StyledLine line;
    const RowIndex::Row at = rows_[index];
    const ChunkedText& source = at.converted ? converted_ : text_;
    const size_t end = std::min(source.find('\n', at.begin), source.size());
    if (end > at.begin)
        line.spans.push_back({source.substr(at.begin, end - at.begin), style_});
    line.continues = at.continues;
    return line;
}

void PlainText::lay_out(int width) {
    if (width != width_) {
        width_ = width;
        rows_.clear();
        converted_.clear();
        complete_end_ = 0;
        complete_rows_ = 0;
        complete_converted_ = 0;
        up_to_date_ = false;
    }
    if (up_to_date_)
        return;
    // Forget the rows of the unfinished last line.
    rows_.truncate(complete_rows_);
    converted_.truncate(complete_converted_);
    // Cut after the last LF: sanitizing restarts cleanly at a line's start,
    // and a CR just before the cut is already part of the finished lines.
    const size_t last_newline = text_.rfind('\n');
    if (last_newline != ChunkedText::npos && last_newline + 1 > complete_end_) {
        wrap_from(complete_end_, last_newline + 1);
        complete_end_ = last_newline + 1;
        complete_rows_ = rows_.size();
        complete_converted_ = converted_.size();
    }
    wrap_from(complete_end_, text_.size());
    up_to_date_ = true;
}

void PlainText::wrap_from(size_t begin, size_t end) {
    std::string scratch;
    while (begin < end) {
        size_t cut = end;
        if (end - begin > PIECE_BYTES) {
            const size_t newline = text_.find('\n', begin + PIECE_BYTES);
            cut = newline == ChunkedText::npos || newline >= end ? end : newline + 1;
        }
        wrap_chunk(text_.view(begin, cut - begin, scratch), begin);
        begin = cut;
    }
}

// Lines of printable ASCII that fit are rows of the text itself; the rest is
// made harmless and wrapped into converted_.
void PlainText::wrap_chunk(std::string_view chunk, size_t offset) {
    if (!shows_as_is(chunk)) {
        add_converted_rows(printable_text(chunk, TERMINAL_TAB_STOP));
        return;
    }
    size_t at = 0;
    while (at < chunk.size()) {
        const size_t newline = chunk.find('\n', at);
        const size_t line_end = newline == std::string_view::npos ? chunk.size() : newline;
        const size_t next = newline == std::string_view::npos ? chunk.size() : newline + 1;
        const std::string_view line = chunk.substr(at, line_end - at);
        if (is_simple_row(line, width_))
            add_source_row(offset + at);
        else
            add_converted_rows(chunk.substr(at, next - at));
        at = next;
    }
}

void PlainText::add_source_row(size_t begin) {
    rows_.push_back({begin, false, false});
}

// The wrap cuts at line breaks, so a row never holds one of its own.
void PlainText::add_converted_row(std::string_view shown, bool continues) {
    rows_.push_back({converted_.size(), true, continues});
    converted_.append(shown);
    converted_.append("\n");
}

// Harmless text wrapped to rows; its simple lines each make one row without
// going through the general wrap.
void PlainText::add_converted_rows(std::string_view shown) {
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
                add_converted_row(line, false);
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
                add_converted_row(text, row.continues);
            }
        }
        rest.remove_prefix(run_end);
    }
}

}  // namespace tavik::app::ui::markdown
