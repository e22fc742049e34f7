#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/ui/markdown/output_item.hpp"

namespace tavik::app::ui::markdown {

// Text shown literally, as command output is: nothing in it is read as
// markup, and control characters are made harmless. Growing text keeps the
// rows of its complete lines; only the last line is wrapped again. The rows
// are kept as one text and where each ends, not as a styled line each: a
// command may print millions of them.
class PlainText : public OutputItem {
  public:
    explicit PlainText(std::string text = {}, SpanStyle style = {});

    // Replaces the text; a text that extends the current one is taken as an
    // append.
    void set_text(std::string text);
    void append(std::string_view more);
    const std::string& text() const { return text_; }

    size_t row_count(int width) override;
    StyledLine row(int width, size_t index) override;
    std::string raw_text() const override { return text_; }

  private:
    void lay_out(int width);
    void wrap_from(size_t begin, size_t end);
    void add_row(std::string_view shown, bool continues);

    std::string text_;
    SpanStyle style_;
    int width_ = -1;
    // The rows' text back to back; row i ends at row_ends_[i].
    std::string row_text_;
    std::vector<size_t> row_ends_;
    std::vector<bool> row_continues_;
    size_t complete_end_ = 0;   // text before this offset is whole lines
    size_t complete_rows_ = 0;  // their rows, heading the rows
    bool up_to_date_ = false;
};

}  // namespace tavik::app::ui::markdown
