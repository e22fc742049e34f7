#include "app/ui/markdown/plain_text.hpp"

#include "app/ui/markdown/printable.hpp"
#include "app/ui/markdown/wrap.hpp"

namespace tavik::app::ui::markdown {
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

const std::vector<StyledLine>& PlainText::lines(int width) {
    if (width != width_) {
        width_ = width;
        lines_.clear();
        complete_end_ = 0;
        complete_rows_ = 0;
        up_to_date_ = false;
    }
    if (up_to_date_)
        return lines_;
    lines_.resize(complete_rows_);
    // Cut after the last LF: sanitizing restarts cleanly at a line's start,
    // and a CR just before the cut is already part of the finished lines.
    size_t last_newline = text_.rfind('\n');
    if (last_newline != std::string::npos && last_newline + 1 > complete_end_) {
        wrap_from(complete_end_, last_newline + 1);
        complete_end_ = last_newline + 1;
        complete_rows_ = lines_.size();
    }
    wrap_from(complete_end_, text_.size());
    up_to_date_ = true;
    return lines_;
}

void PlainText::wrap_from(size_t begin, size_t end) {
    std::string shown =
        printable_text(std::string_view(text_).substr(begin, end - begin), TERMINAL_TAB_STOP);
    std::vector<StyledLine> rows = wrap_spans({{std::move(shown), style_}}, width_);
    lines_.insert(lines_.end(), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
}

}  // namespace tavik::app::ui::markdown
