/*
 * Lays out Markdown as styled rows of a given width. The text is first made printable, then md4c
 * parses it and reports blocks, spans and text through callbacks to one LayoutBuilder. Inline text
 * gathers as spans until its block ends; it is then wrapped, given the prefix of the surrounding
 * quotes and lists, and added to the rows. Code and tables are gathered whole and laid out when
 * they close. Blank rows between blocks are only noted as owed and are put out when more output
 * follows.
 */
#include "app/ui/markdown/markdown_layout.hpp"

#include <md4c.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/ui/markdown/code_block.hpp"
#include "app/ui/markdown/containers.hpp"
#include "app/ui/markdown/entities.hpp"
#include "app/ui/markdown/look.hpp"
#include "app/ui/markdown/printable.hpp"
#include "app/ui/markdown/table_layout.hpp"
#include "app/ui/markdown/wrap.hpp"
#include "sys/utf8.hpp"

namespace tavik::app::ui::markdown {
namespace {

// GitHub's dialect brings tables, task lists, strikethrough and bare links; with HTML switched
// off, tags arrive as ordinary text.
constexpr unsigned PARSER_FLAGS = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;

// The source was made printable while its entities were still encoded, so a control character
// written as `&#27;` has to be dealt with here, after decoding.
std::string entity_text(std::string_view entity) {
    return printable_text(decode_entity(entity), MARKDOWN_TAB_STOP);
}

std::string attribute_text(const MD_ATTRIBUTE& attribute) {
    std::string out;
    if (attribute.size == 0)
        return out;  // an absent attribute comes without its parts
    // The offsets have one entry more than there are parts, and the last equals the size.
    // `a&amp;b` has size 7 and offsets 0, 1, 6, 7: text, entity, text.
    for (size_t i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        std::string_view part(attribute.text + attribute.substr_offsets[i],
                              attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
        if (attribute.substr_types[i] == MD_TEXT_ENTITY)
            out += entity_text(part);
        else if (attribute.substr_types[i] == MD_TEXT_NULLCHAR)
            out += sys::REPLACEMENT_CHARACTER;
        else
            out += part;
    }
    return out;
}

std::string plain_text_of(const std::vector<Span>& spans, size_t from) {
    std::string text;
    for (size_t i = from; i < spans.size(); ++i)
        text += spans[i].text;
    return text;
}

CellAlign cell_align(MD_ALIGN align) {
    switch (align) {
        case MD_ALIGN_CENTER:
            return CellAlign::center;
        case MD_ALIGN_RIGHT:
            return CellAlign::right;
        default:
            return CellAlign::left;
    }
}

// Receives the parser's events in document order and keeps the state between them. Entering and
// leaving must stay balanced: what a block or span pushes on entry has to be popped when it ends.
class LayoutBuilder {
  public:
    explicit LayoutBuilder(int width) : width_(std::max(1, width)) {}

    // Moves the results out, so it is called once, after parsing.
    MarkdownLayout take() { return {std::move(lines_), std::move(code_blocks_)}; }

    void enter_block(MD_BLOCKTYPE type, void* detail) {
        // A block that starts inside a tight list item ends the loose text before it, which must
        // go out before the prefix changes.
        flush_loose_text();
        switch (type) {
            case MD_BLOCK_QUOTE:
                // Remembers the state before the gap is put out, so that leave_quote() can undo
                // it. The gap comes before open_quote() and so does not carry the new quote's bar.
                quotes_.push_back({lines_.size(), gap_pending_, 0});
                emit_pending_gap();
                quotes_.back().rows_inside_from = lines_.size();
                containers_.open_quote();
                break;
            case MD_BLOCK_UL: {
                auto* ul = static_cast<MD_BLOCK_UL_DETAIL*>(detail);
                emit_pending_gap();
                containers_.open_list(false, 1, '.', ul->is_tight);
                break;
            }
            case MD_BLOCK_OL: {
                auto* ol = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                emit_pending_gap();
                containers_.open_list(true, ol->start, ol->mark_delimiter, ol->is_tight);
                break;
            }
            case MD_BLOCK_LI: {
                auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
                // A nested list that just ended leaves a gap owed, but items of a tight list
                // follow each other without blank rows.
                if (containers_.in_tight_list())
                    gap_pending_ = false;
                containers_.open_item(li->is_task ? li->task_mark : 0);
                break;
            }
            case MD_BLOCK_HR:
                emit_rule();
                break;
            case MD_BLOCK_H:
                push_style(look::heading(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level));
                in_text_block_ = true;
                break;
            case MD_BLOCK_P:
                in_text_block_ = true;
                break;
            case MD_BLOCK_CODE:
                // An engaged code_, even an empty one, is what makes text() collect code instead
                // of inline text.
                code_ = std::string();
                code_language_ = attribute_text(static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->lang);
                break;
            case MD_BLOCK_TABLE:
                table_ = Table{.header_rows =
                                   static_cast<MD_BLOCK_TABLE_DETAIL*>(detail)->head_row_count};
                break;
            case MD_BLOCK_TR:
                table_->rows.emplace_back();
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                // The first row gives one alignment per column; taking later rows as well would
                // add entries beyond the columns.
                if (table_->rows.size() == 1)
                    table_->alignments.push_back(
                        cell_align(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align));
                push_style({.bold = type == MD_BLOCK_TH});
                in_text_block_ = true;
                break;
            default:
                break;
        }
    }

    void leave_block(MD_BLOCKTYPE type) {
        switch (type) {
            case MD_BLOCK_QUOTE:
                // Loose text goes out while the quote is still open, so its rows get the quote's
                // prefix. Lists and items below follow the same order.
                flush_loose_text();
                containers_.close();
                leave_quote();
                break;
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
                flush_loose_text();
                containers_.close();
                gap_pending_ = true;
                break;
            case MD_BLOCK_LI:
                flush_loose_text();
                // An item without any text gets one empty row, or its bullet would never be shown.
                if (containers_.item_bullet_pending())
                    emit({});
                containers_.close();
                break;
            case MD_BLOCK_H:
                // Spans still open have their styles above the heading's, so they go first; only
                // then does pop_back() remove the heading's own style.
                close_spans(0);
                styles_.pop_back();
                end_text_block();
                break;
            case MD_BLOCK_P:
                close_spans(0);
                end_text_block();
                break;
            case MD_BLOCK_CODE:
                emit_code_block();
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                close_spans(0);
                styles_.pop_back();
                // The spans become a cell rather than rows; they are laid out once the whole table
                // is known.
                table_->rows.back().push_back(std::move(inline_));
                inline_.clear();
                in_text_block_ = false;
                break;
            case MD_BLOCK_TABLE:
                emit_block(layout_table(*table_, available()));
                table_.reset();
                break;
            default:
                break;
        }
    }

    void enter_span(MD_SPANTYPE type, void* detail) {
        switch (type) {
            case MD_SPAN_EM:
                push_style(SpanStyle{.italic = true});
                break;
            case MD_SPAN_STRONG:
                push_style(SpanStyle{.bold = true});
                break;
            case MD_SPAN_U:
                push_style(SpanStyle{.underline = true});
                break;
            case MD_SPAN_DEL:
                push_style(SpanStyle{.strikethrough = true});
                break;
            case MD_SPAN_CODE:
            case MD_SPAN_LATEXMATH:
            case MD_SPAN_LATEXMATH_DISPLAY:
                // Replaces the surrounding style instead of merging with it, so code in a heading
                // does not turn bold.
                styles_.push_back(look::inline_code());
                break;
            case MD_SPAN_A:
                open_link(attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href));
                break;
            case MD_SPAN_IMG:
                open_link(attribute_text(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src));
                break;
            default:
                // Even a span without a look of its own pushes a style, because close_spans() pops
                // one for each open span.
                styles_.push_back(styles_.back());
                break;
        }
        open_spans_.push_back(type);
    }

    // The parser has been seen to close a span it never opened ("[](*)*"):
    // a close ends the innermost open span of its type and any opened inside
    // it, and a close without an open is dropped.
    void leave_span(MD_SPANTYPE type) {
        auto open = std::find(open_spans_.rbegin(), open_spans_.rend(), type);
        // With EM, A, STRONG open, closing A finds it one step from the back: 3 - 1 - 1 = 1 span
        // is kept, and STRONG is closed along with A.
        if (open != open_spans_.rend())
            close_spans(static_cast<size_t>(open_spans_.rend() - open) - 1);
    }

    // Closes the open spans above the first `kept`.
    void close_spans(size_t kept) {
        while (open_spans_.size() > kept) {
            const MD_SPANTYPE type = open_spans_.back();
            open_spans_.pop_back();
            styles_.pop_back();
            if (type == MD_SPAN_A || type == MD_SPAN_IMG)
                close_link();
        }
    }

    void text(MD_TEXTTYPE type, std::string_view text) {
        // Inside a code block text is taken as it is, with no entities decoded and no styles.
        if (code_) {
            *code_ += text;
            return;
        }
        switch (type) {
            case MD_TEXT_NULLCHAR:
                add_text(sys::REPLACEMENT_CHARACTER);
                break;
            case MD_TEXT_BR:
                add_text("\n");
                break;
            case MD_TEXT_SOFTBR:
                add_text(" ");
                break;
            case MD_TEXT_ENTITY:
                add_text(entity_text(text));
                break;
            default:
                add_text(text);
                break;
        }
    }

  private:
    struct OpenLink {
        std::string target;
        size_t first_span;
    };

    void push_style(const SpanStyle& added) { styles_.push_back(merged(styles_.back(), added)); }

    void add_text(std::string_view text) {
        // The parser hands over text in pieces; `a&amp;b` comes as three, which become the single
        // span `a&b`.
        if (!inline_.empty() && inline_.back().style == styles_.back())
            inline_.back().text += text;
        else
            inline_.push_back({std::string(text), styles_.back()});
    }

    void open_link(std::string target) {
        push_style(look::link());
        links_.push_back({std::move(target), inline_.size()});
    }

    // The target follows the link text unless it says the same thing, as an
    // autolink does.
    void close_link() {
        OpenLink link = std::move(links_.back());
        links_.pop_back();
        std::string text = plain_text_of(inline_, link.first_span);
        // An e-mail autolink shows the bare address while its target has `mailto:` in front, so
        // that counts as the same text.
        if (link.target.empty() || link.target == text || link.target == "mailto:" + text)
            return;
        inline_.push_back({" (" + link.target + ")", look::link_target()});
    }

    // At width 80 with a prefix of 4 this is 76; under deep nesting it stays at least 1.
    int available() const { return std::max(1, width_ - containers_.prefix_width()); }

    void emit_pending_gap() {
        // Before the first row an owed gap is dropped, so the result never opens with a blank row.
        if (gap_pending_ && !lines_.empty())
            lines_.push_back({containers_.gap_prefix()});
        gap_pending_ = false;
    }

    // A quote with nothing in it (a lone ">") shows nothing, not even the
    // gap before it.
    void leave_quote() {
        const QuoteStart start = quotes_.back();
        quotes_.pop_back();
        // No row was added since the quote began, so the gap row is taken back and is owed again
        // if it was before.
        if (lines_.size() == start.rows_inside_from) {
            lines_.resize(start.rows);
            gap_pending_ = start.gap_pending;
        } else {
            gap_pending_ = true;
        }
    }

    void emit(const StyledLine& content) {
        // next_prefix() changes state, since an item's bullet shows just once, so it is called
        // exactly once per row.
        StyledLine line{containers_.next_prefix(), content.continues};
        line.spans.insert(line.spans.end(), content.spans.begin(), content.spans.end());
        lines_.push_back(std::move(line));
    }

    void emit_block(const std::vector<StyledLine>& rows) {
        emit_pending_gap();
        for (const auto& row : rows)
            emit(row);
        gap_pending_ = true;
    }

    // Text straight inside a list item of a tight list has no paragraph
    // around it; it ends where the next block starts and leaves no gap.
    void flush_loose_text() {
        if (in_text_block_ || inline_.empty())
            return;
        emit_pending_gap();
        for (const auto& row : wrap_spans(inline_, available()))
            emit(row);
        inline_.clear();
    }

    void end_text_block() {
        in_text_block_ = false;
        // An empty paragraph or heading adds no row and leaves the gap as it was.
        if (!inline_.empty())
            emit_block(wrap_spans(inline_, available()));
        inline_.clear();
    }

    void emit_rule() {
        std::string rule;
        for (int i = 0; i < available(); ++i)
            rule += "─";
        emit_block({StyledLine{{Span{rule, look::rule(), true}}}});
    }

    void emit_code_block() {
        CodeBlockLayout block = layout_code_block(*code_, code_language_, available());
        const int indent = containers_.prefix_width();
        // Put out here so that `first_row` is the code's own first row and not the blank one;
        // emit_block() then finds no gap owed.
        emit_pending_gap();
        const size_t first_row = lines_.size();
        emit_block(block.rows);
        std::optional<int> mark;
        // The column is relative to the block, so the prefix is added: column 70 behind a prefix
        // of 2 is column 72 of the row.
        if (block.copy_mark_column)
            mark = indent + *block.copy_mark_column;
        code_blocks_.push_back(
            {first_row, block.rows.size(), mark, copied_source(std::move(*code_))});
        // Ends the collecting, so the text that follows is inline again.
        code_.reset();
    }

    int width_;
    Containers containers_;
    std::vector<StyledLine> lines_;
    std::vector<CodeBlock> code_blocks_;
    // A blank row is owed before the next output. As it is put out late, none is left at the end.
    bool gap_pending_ = false;
    struct QuoteStart {
        size_t rows;              // rows before the quote
        bool gap_pending;         // whether a gap was owed then
        size_t rows_inside_from;  // rows once the gap before it was out
    };
    std::vector<QuoteStart> quotes_;
    // The bottom entry is the plain style and is never popped, so styles_.back() is valid at all
    // times.
    std::vector<SpanStyle> styles_{SpanStyle{}};
    std::vector<MD_SPANTYPE> open_spans_;  // the open spans, whose styles top `styles_`
    // Text of the current block or table cell, not yet wrapped; whoever uses it up must clear it.
    std::vector<Span> inline_;
    // Set inside a paragraph, heading or cell; while it is unset, gathered text is loose text of a
    // list item.
    bool in_text_block_ = false;
    std::vector<OpenLink> links_;
    std::optional<std::string> code_;
    std::string code_language_;
    std::optional<Table> table_;
};

// The two packs are deduced apart, from the method's parameters and from the arguments, so the
// types only have to convert. Returning 0 tells md4c to go on; anything else would stop the parse.
template <typename... Params, typename... Args>
int forward(void* user, void (LayoutBuilder::*method)(Params...), Args... args) {
    (static_cast<LayoutBuilder*>(user)->*method)(args...);
    return 0;
}

}  // namespace

std::vector<StyledLine> layout_markdown(std::string_view markdown, int width) {
    return layout_markdown_with_code_blocks(markdown, width).rows;
}

MarkdownLayout layout_markdown_with_code_blocks(std::string_view markdown, int width) {
    // Has to live until md_parse() returns, since the parser's text pieces may point into it; the
    // builder copies what it keeps.
    const std::string source = printable_text(markdown, MARKDOWN_TAB_STOP);
    LayoutBuilder builder(width);
    MD_PARSER parser{};
    parser.flags = PARSER_FLAGS;
    // These lambdas capture nothing, as they must to become C function pointers; the builder
    // reaches them through the `user` pointer.
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* user) {
        return forward(user, &LayoutBuilder::enter_block, type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* user) {
        return forward(user, &LayoutBuilder::leave_block, type);
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* user) {
        return forward(user, &LayoutBuilder::enter_span, type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* user) {
        return forward(user, &LayoutBuilder::leave_span, type);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
        return forward(user, &LayoutBuilder::text, type, std::string_view(text, size));
    };
    md_parse(source.data(), MD_SIZE(source.size()), &parser, &builder);
    return builder.take();
}

}  // namespace tavik::app::ui::markdown
