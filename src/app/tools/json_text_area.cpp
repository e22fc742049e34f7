/*
 * Edits a string that belongs to the caller and draws it with one colour per kind of JSON token.
 * The string is split into lines afresh for each draw and each key event; an editing key changes
 * those lines at the caret, and commit joins them back into the string and reports the change. The
 * caret counts glyphs while the string edits need bytes, so byte_offset translates between the
 * two. As the string may change between events, drawing and key handling first bring the caret
 * back inside the text. Mouse handling relies on the box recorded by the last draw.
 */
#include "app/tools/json_text_area.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/screen/box.hpp>
#include <ftxui/screen/string.hpp>

#include "app/ui/markdown/printable.hpp"
#include "app/ui/text.hpp"

namespace tavik::app::tools {
namespace {

using namespace ftxui;

// The caret as a line and a glyph index within it.
struct Caret {
    std::size_t line = 0;
    std::size_t column = 0;
};

// Gives at least one line: "" becomes one empty line and "a\n" becomes "a" and "". The caret
// arithmetic depends on this, since it subtracts one from the number of lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines{""};
    for (char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// The exact inverse of split_lines: breaks go between lines and none is added at the end, so
// splitting and joining leaves the text unchanged.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

// Byte offset of glyph `column` in `line` (the end when past it).
std::size_t byte_offset(const std::string& line, std::size_t column) {
    // Adds up the bytes of the glyphs before `column`. In "é1", column 1 is byte 2, because the
    // first glyph takes two bytes in UTF-8.
    std::size_t offset = 0;
    for (const auto& glyph : Utf8ToGlyphs(line)) {
        if (column-- == 0)
            break;
        offset += glyph.size();
    }
    return offset;
}

std::size_t glyph_count(const std::string& line) {
    return Utf8ToGlyphs(line).size();
}

// `other` is what each byte starts with in classify, and what blanks and unknown words keep.
enum class Token { key, string, number, literal, punctuation, other };

Color token_color(Token token) {
    switch (token) {
        case Token::key:
            return Color::CyanLight;
        case Token::string:
            return Color::GreenLight;
        case Token::number:
            return Color::YellowLight;
        case Token::literal:
            return Color::MagentaLight;
        case Token::punctuation:
            return Color::GrayLight;
        case Token::other:
            break;
    }
    return Color::Default;
}

// The token kind of every byte of one line. A string is a key when the next
// character after it that is not blank is a colon.
std::vector<Token> classify(const std::string& line) {
    std::vector<Token> kinds(line.size(), Token::other);
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '"') {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string. That step can land beyond the line when the backslash is the last character,
            // and the min below brings `end` back. A string without a closing quote is coloured to
            // the end of its line.
            std::size_t end = i + 1;
            while (end < line.size() && line[end] != '"')
                end += line[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, line.size());
            // In `"a" : 1` the string ends before index 3 and the next character that is not blank
            // is the colon at 4, which makes it a key. Lines are looked at one by one, so a colon
            // on the following line does not count.
            std::size_t next = line.find_first_not_of(" \t", end);
            const Token kind =
                next != std::string::npos && line[next] == ':' ? Token::key : Token::string;
            std::fill(kinds.begin() + i, kinds.begin() + end, kind);
            i = end;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
            // Colours generously without checking the number: 1.5e-3 is one token because letters,
            // dots and signs are all taken, and 12ab is coloured as a number too.
            std::size_t end = i + 1;
            while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) ||
                                         line[end] == '.' || line[end] == '+' || line[end] == '-'))
                ++end;
            std::fill(kinds.begin() + i, kinds.begin() + end, Token::number);
            i = end;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            std::size_t end = i + 1;
            while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end])))
                ++end;
            // The whole word is read before it is compared, so "nullable" is not coloured for the
            // "null" it begins with. The word is skipped even when unknown.
            const std::string word = line.substr(i, end - i);
            if (word == "true" || word == "false" || word == "null")
                std::fill(kinds.begin() + i, kinds.begin() + end, Token::literal);
            i = end;
        } else {
            if (std::string_view("{}[]:,").find(c) != std::string_view::npos)
                kinds[i] = Token::punctuation;
            ++i;
        }
    }
    return kinds;
}

// Keeps no copy of the text: beyond its settings it holds the caret and the last drawn box, so
// changes the caller makes to the string show on the next draw.
class JsonTextAreaBase : public ComponentBase {
  public:
    JsonTextAreaBase(std::string* content, std::function<void()> on_change, int rows)
        : content_(content), on_change_(std::move(on_change)), rows_(rows) {}

    Element OnRender() override {
        const auto lines = split_lines(*content_);
        // The caller may have shortened the text since the last event, and the caret must point at
        // an existing line before it is compared below.
        clamp_caret(lines);
        const bool focused = Focused();
        Elements rendered;
        for (std::size_t n = 0; n < lines.size(); ++n) {
            const std::string line = ui::markdown::printable_text(lines[n]);
            const auto kinds = classify(line);
            Elements pieces;
            std::size_t offset = 0;
            std::size_t column = 0;
            bool caret_drawn = false;
            for (const auto& glyph : Utf8ToGlyphs(line)) {
                Element cell = text(glyph) | color(token_color(kinds[offset]));
                if (focused && n == caret_.line && column == caret_.column) {
                    // `focus` marks the cell that yframe scrolls into view, so the visible part
                    // follows the caret.
                    cell = cell | inverted | focus;
                    caret_drawn = true;
                }
                pieces.push_back(cell);
                offset += glyph.size();
                ++column;
            }
            // Behind the last glyph, and on an empty line, there is no cell to invert, so a blank
            // is added to carry the caret.
            if (focused && n == caret_.line && !caret_drawn)
                pieces.push_back(text(" ") | inverted | focus);
            rendered.push_back(hbox(std::move(pieces)));
        }
        // reflect comes last, outside the frame and the fixed height, so box_ holds the visible
        // area and not the full height of the text. on_mouse counts rows from it.
        return vbox(std::move(rendered)) | vscroll_indicator | yframe | size(HEIGHT, EQUAL, rows_) |
               reflect(box_);
    }

    // Returns true when the event was used; false passes it on to the parent. Mouse events are
    // handled ahead of the focus test because a click is one way to gain focus.
    bool OnEvent(Event event) override {
        if (event.is_mouse())
            return on_mouse(event);
        if (!Focused())
            return false;
        auto lines = split_lines(*content_);
        clamp_caret(lines);
        // A reference into `lines`: it stays usable until something is inserted into the vector.
        std::string& line = lines[caret_.line];
        const std::size_t at = byte_offset(line, caret_.column);
        if (event == Event::ArrowLeft) {
            // At the start of a line, Left continues at the end of the line above.
            if (caret_.column > 0) {
                --caret_.column;
            } else if (caret_.line > 0) {
                --caret_.line;
                caret_.column = glyph_count(lines[caret_.line]);
            }
        } else if (event == Event::ArrowRight) {
            if (caret_.column < glyph_count(line)) {
                ++caret_.column;
            } else if (caret_.line + 1 < lines.size()) {
                ++caret_.line;
                caret_.column = 0;
            }
        } else if (event == Event::ArrowUp) {
            // The first line hands Up to the form, so the keyboard can leave.
            if (caret_.line == 0)
                return false;
            // The column is kept as it is and cut to the new line's length by the next clamp. A
            // longer column from before is not remembered.
            --caret_.line;
        } else if (event == Event::ArrowDown) {
            // The last line hands Down on in the same way.
            if (caret_.line + 1 >= lines.size())
                return false;
            ++caret_.line;
        } else if (event == Event::Home) {
            caret_.column = 0;
        } else if (event == Event::End) {
            caret_.column = glyph_count(line);
        } else if (event == Event::Return) {
            // The text behind the caret moves to a new line: "ab|cd" becomes "ab" and "cd", with
            // the caret before the c.
            lines.insert(lines.begin() + caret_.line + 1, line.substr(at));
            // The insert may have reallocated the vector, which leaves `line` dangling, so the
            // current line is reached through its index.
            lines[caret_.line].erase(at);
            ++caret_.line;
            caret_.column = 0;
            return commit(lines);
        } else if (event == Event::Backspace) {
            if (caret_.column > 0) {
                const std::size_t from = byte_offset(line, caret_.column - 1);
                line.erase(from, at - from);
                --caret_.column;
            } else if (caret_.line > 0) {
                // The column is taken before the lines are joined, so the caret ends up at the
                // seam.
                caret_.column = glyph_count(lines[caret_.line - 1]);
                lines[caret_.line - 1] += line;
                lines.erase(lines.begin() + caret_.line);
                --caret_.line;
            } else {
                // At the very start there is nothing to remove. The key counts as handled, but
                // commit is skipped so that on_change does not run without a change.
                return true;
            }
            return commit(lines);
        } else if (event == Event::Delete) {
            if (caret_.column < glyph_count(line)) {
                line.erase(at, byte_offset(line, caret_.column + 1) - at);
            } else if (caret_.line + 1 < lines.size()) {
                // At the end of a line, Delete pulls the next line up. The erased element lies
                // behind `line`, so the reference remains valid.
                line += lines[caret_.line + 1];
                lines.erase(lines.begin() + caret_.line + 1);
            } else {
                return true;
            }
            return commit(lines);
        } else if (event.is_character()) {
            insert(lines, event.character());
            return commit(lines);
        } else {
            return false;
        }
        // Caret movements end here: handled, with the text untouched and no change reported.
        return true;
    }

    bool Focusable() const override { return true; }

  private:
    // Needs a list that is not empty, which split_lines provides. The line is limited first
    // because the column's limit depends on it.
    void clamp_caret(const std::vector<std::string>& lines) {
        caret_.line = std::min(caret_.line, lines.size() - 1);
        caret_.column = std::min(caret_.column, glyph_count(lines[caret_.line]));
    }

    // Inserts typed or pasted text at the caret; a pasted line break starts
    // a new line, tabs become blanks.
    void insert(std::vector<std::string>& lines, const std::string& typed) {
        std::string text;
        for (std::size_t i = 0; i < typed.size(); ++i) {
            if (typed[i] == '\r') {
                // In "\r\n" the carriage return is dropped and the "\n" makes the break, so the
                // pair gives one new line; a lone "\r" becomes a break itself.
                if (i + 1 < typed.size() && typed[i + 1] == '\n')
                    continue;
                text += '\n';
            } else if (typed[i] == '\t') {
                text += "  ";
            } else {
                text += typed[i];
            }
        }
        std::string& line = lines[caret_.line];
        const std::size_t at = byte_offset(line, caret_.column);
        // The rest of the line is set aside and put back last, so the caret can be measured at the
        // end of the inserted text. Typing "x\ny" into "ab|cd" gives "abx" and "ycd", with the
        // caret at column 1 of the second line.
        const std::string tail = line.substr(at);
        line.erase(at);
        auto pieces = split_lines(text);
        line += pieces.front();
        for (std::size_t i = 1; i < pieces.size(); ++i)
            lines.insert(lines.begin() + caret_.line + i, pieces[i]);
        caret_.line += pieces.size() - 1;
        caret_.column = glyph_count(lines[caret_.line]);
        lines[caret_.line] += tail;
    }

    // The string is written before the callback, which therefore sees the new text. The result is
    // true so that callers can return it directly as "handled".
    bool commit(const std::vector<std::string>& lines) {
        *content_ = join_lines(lines);
        if (on_change_)
            on_change_();
        return true;
    }

    bool on_mouse(Event& event) {
        const Mouse& mouse = event.mouse();
        if (!box_.Contain(mouse.x, mouse.y))
            return false;
        // The wheel acts on a focused editor alone; otherwise the event is left to the parent.
        if (mouse.button == Mouse::WheelUp || mouse.button == Mouse::WheelDown) {
            if (!Focused())
                return false;
            const auto lines = split_lines(*content_);
            if (mouse.button == Mouse::WheelUp && caret_.line > 0)
                --caret_.line;
            if (mouse.button == Mouse::WheelDown && caret_.line + 1 < lines.size())
                ++caret_.line;
            return true;
        }
        if (mouse.button != Mouse::Left || mouse.motion != Mouse::Pressed)
            return false;
        TakeFocus();
        // Rows scroll with the caret; a click counts from the caret's line
        // when the text is taller than the box.
        const auto lines = split_lines(*content_);
        const int row = mouse.y - box_.y_min;
        const int height = box_.y_max - box_.y_min + 1;
        const int first = static_cast<int>(lines.size()) <= height
                              ? 0
                              : std::clamp(static_cast<int>(caret_.line) - height / 2, 0,
                                           static_cast<int>(lines.size()) - height);
        // A click below the last line of a short text lands on that last line.
        caret_.line = static_cast<std::size_t>(
            std::clamp(first + row, 0, static_cast<int>(lines.size()) - 1));
        // A click to the right of the text gives a column beyond its end, which clamp_caret cuts
        // back.
        caret_.column = static_cast<std::size_t>(std::max(0, mouse.x - box_.x_min));
        clamp_caret(lines);
        return true;
    }

    std::string* content_;
    std::function<void()> on_change_;
    int rows_;
    Caret caret_;
    // Rewritten by reflect at each draw, so a mouse event is judged by the layout last shown.
    Box box_;
};

}  // namespace

ftxui::Component JsonTextArea(std::string* content, std::function<void()> on_change, int rows) {
    return Make<JsonTextAreaBase>(content, std::move(on_change), rows);
}

}  // namespace tavik::app::tools
