/*
 * Fills rows greedily with styled text. Spans are cut at newlines and then into glyphs, which
 * gather in a pending word and the pending spaces before it; a space, a wide character or the end
 * of a source line places the word, on the current row if it fits and otherwise on a new one. Both
 * pending lists live across spans, so a word whose style changes halfway still wraps as one.
 * Glyphs only point at their text and span, so the content must stay in place until the rows are
 * taken.
 */
#include "app/ui/markdown/wrap.hpp"

#include <algorithm>
#include <deque>
#include <string_view>

#include <ftxui/screen/string.hpp>

#include "app/ui/markdown/printable.hpp"

namespace tavik::app::ui::markdown {
namespace {

// A glyph's text lies in its span, or in the wrapper's store of glyphs that
// are not plain ASCII; both outlive the wrap.
struct Glyph {
    std::string_view text;
    int width;
    const Span* from;
};

class Wrapper {
  public:
    explicit Wrapper(int width) : width_(std::max(1, width)) {}

    void add(const Span& span) {
        std::string_view rest = span.text;
        while (true) {
            size_t newline = rest.find('\n');
            add_glyphs(rest.substr(0, newline), span);
            if (newline == std::string_view::npos)
                return;
            end_source_line();
            rest.remove_prefix(newline + 1);
        }
    }

    std::vector<StyledLine> finish() {
        // Spaces set this flag too and a soft break leaves it set: after "a\n" no row is added,
        // while a last line of spaces alone gives one empty row.
        if (source_line_has_text_)
            end_source_line();
        return std::move(rows_);
    }

  private:
    // `text` lies in `span`.
    void add_glyphs(std::string_view text, const Span& span) {
        // Printable ASCII, nearly all of an answer, is a glyph of one cell
        // per byte, as the general split below would make it, without a
        // string per character.
        if (std::all_of(text.begin(), text.end(), is_printable_ascii)) {
            for (size_t i = 0; i < text.size(); ++i)
                add_narrow(text.substr(i, 1), span);
            return;
        }
        std::vector<std::string> glyphs = ftxui::Utf8ToGlyphs(std::string(text));
        for (size_t i = 0; i < glyphs.size(); ++i) {
            if (glyphs[i].empty())
                continue;  // the second cell of a wide character
            bool wide = i + 1 < glyphs.size() && glyphs[i + 1].empty();
            // A deque does not move its elements when it grows at the end, so the views held by
            // pending glyphs stay valid.
            const std::string_view glyph = store_.emplace_back(std::move(glyphs[i]));
            // Placed as a word of its own: the first call puts down the narrow word before it, the
            // second the character itself, so a row may break on either side.
            if (wide) {
                source_line_has_text_ = true;
                place_word();
                word_.push_back({glyph, 2, &span});
                place_word();
            } else {
                add_narrow(glyph, span);
            }
        }
    }

    void add_narrow(std::string_view glyph, const Span& span) {
        source_line_has_text_ = true;
        if (glyph == " ") {
            place_word();
            spaces_.push_back({glyph, 1, &span});
        } else {
            word_.push_back({glyph, 1, &span});
        }
    }

    static int width_of(const std::vector<Glyph>& glyphs) {
        int width = 0;
        for (const auto& glyph : glyphs)
            width += glyph.width;
        return width;
    }

    void place_word() {
        if (word_.empty())
            return;
        int word_width = width_of(word_);
        // With width 7, "one two three" fills a row with 3 + 1 + 3 = 7 columns; " three" would
        // make 13, so the row ends, the space is dropped and "three" starts the next.
        if (row_width_ + width_of(spaces_) + word_width > width_) {
            if (row_width_ > 0)
                end_row(true);
            spaces_.clear();
        }
        append(spaces_);
        spaces_.clear();
        for (auto& glyph : word_) {
            // Cuts a word longer than a row: width 4 turns "abcdefghij" into "abcd", "efgh", "ij".
            // An empty row is never ended here, so a glyph wider than the row adds no blank one.
            if (row_width_ > 0 && row_width_ + glyph.width > width_)
                end_row(true);
            append_glyph(glyph);
        }
        word_.clear();
    }

    void append(const std::vector<Glyph>& glyphs) {
        for (const auto& glyph : glyphs)
            append_glyph(glyph);
    }

    void append_glyph(const Glyph& glyph) {
        auto& spans = row_.spans;
        const Span& from = *glyph.from;
        // Styles are compared by value, so neighbouring source spans that look the same become one
        // span too.
        if (!spans.empty() && spans.back().style == from.style &&
            spans.back().decoration == from.decoration) {
            spans.back().text += glyph.text;
        } else {
            spans.push_back({std::string(glyph.text), from.style, from.decoration});
        }
        row_width_ += glyph.width;
    }

    void end_row(bool continues) {
        row_.continues = continues;
        rows_.push_back(std::move(row_));
        row_ = {};
        row_width_ = 0;
    }

    void end_source_line() {
        place_word();
        spaces_.clear();
        end_row(false);
        source_line_has_text_ = false;
    }

    int width_;
    std::vector<StyledLine> rows_;
    StyledLine row_;
    int row_width_ = 0;
    bool source_line_has_text_ = false;
    std::vector<Glyph> spaces_;
    std::vector<Glyph> word_;
    std::deque<std::string> store_;  // glyphs that are not plain ASCII
};

}  // namespace

std::vector<StyledLine> wrap_spans(const std::vector<Span>& content, int width) {
    Wrapper wrapper(width);
    for (const auto& span : content)
        wrapper.add(span);
    return wrapper.finish();
}

}  // namespace tavik::app::ui::markdown
