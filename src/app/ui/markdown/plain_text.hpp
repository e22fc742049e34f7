#pragma once

#include <string>
#include <string_view>

#include "app/ui/markdown/chunked_text.hpp"
#include "app/ui/markdown/output_item.hpp"
#include "app/ui/markdown/row_index.hpp"

namespace tavik::app::ui::markdown {

// Text shown literally, as command output is: nothing in it is read as
// markup, and control characters are made harmless. Growing text keeps the
// rows of its complete lines; only the last line is wrapped again. A command
// may print millions of lines, so a row is only where its text lies: in the
// text itself when the line is shown as it is (printable ASCII that fits),
// else in a side text of rows made harmless or wrapped. Text, side text and
// rows are kept in chunks that never move, so that a growing output is never
// copied whole. A row ends at the next line break of the text it lies in.
class PlainText : public OutputItem {
  public:
    explicit PlainText(std::string_view text = {}, SpanStyle style = {},
                       size_t chunk_bytes = ChunkedText::DEFAULT_CHUNK_BYTES);

    // Replaces the text; a text that extends the current one is taken as an
    // append.
    void set_text(std::string text);
    void append(std::string_view more);
    std::string text() const { return text_.str(); }

    size_t row_count(int width) override;
    StyledLine row(int width, size_t index) override;
    std::string raw_text() const override { return text_.str(); }

  private:
    void lay_out(int width);
    void wrap_from(size_t begin, size_t end);
    void wrap_chunk(std::string_view chunk, size_t offset);
    void add_source_row(size_t begin);
    void add_converted_row(std::string_view shown, bool continues);
    void add_converted_rows(std::string_view shown);

    ChunkedText text_;
    SpanStyle style_;
    int width_ = -1;
    RowIndex rows_;
    // Converted rows, each ended by a line break.
    ChunkedText converted_;
    size_t complete_end_ = 0;        // text before this offset is whole lines
    size_t complete_rows_ = 0;       // their rows, heading the rows
    size_t complete_converted_ = 0;  // and their part of converted_
    bool up_to_date_ = false;
};

}  // namespace tavik::app::ui::markdown
