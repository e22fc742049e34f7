#include "app/ui/markdown/printable.hpp"

#include <algorithm>

#include <ftxui/screen/deprecated.hpp>

#include "app/ui/markdown/code_point.hpp"
#include "sys/utf8.hpp"

namespace tavik::app::ui::markdown {
namespace {

constexpr char ESC = '\x1b';
constexpr char BEL = '\x07';

bool is_final_byte(char c) {
    return c >= 0x40 && c <= 0x7e;
}

bool is_intermediate_byte(char c) {
    return c >= 0x20 && c <= 0x2f;
}

// Index just past the escape sequence starting at `at` (an ESC). A string
// sequence (OSC, DCS, ...) without its terminator ends at the line's end, so
// one broken title sequence cannot hide the rest of a command's output.
size_t skip_escape(std::string_view text, size_t at) {
    size_t i = at + 1;
    if (i >= text.size())
        return i;
    char kind = text[i++];
    if (kind == '[') {
        while (i < text.size() && !is_final_byte(text[i]) && text[i] >= 0x20)
            ++i;
        return i < text.size() && is_final_byte(text[i]) ? i + 1 : i;
    }
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        while (i < text.size() && text[i] != '\n') {
            if (text[i] == BEL)
                return i + 1;
            if (text[i] == ESC && i + 1 < text.size() && text[i + 1] == '\\')
                return i + 2;
            ++i;
        }
        return i;
    }
    if (is_intermediate_byte(kind)) {
        while (i < text.size() && is_intermediate_byte(text[i]))
            ++i;
        return i < text.size() && text[i] >= 0x30 && text[i] <= 0x7e ? i + 1 : i;
    }
    return kind >= 0x30 && kind <= 0x7e ? i : i - 1;
}

// The Unicode control picture of a C0 control or DEL, e.g. U+2407 for BEL.
std::string control_picture(char c) {
    return encode_utf8(c == 0x7f ? 0x2421 : 0x2400 + char32_t(c));
}

}  // namespace

std::string printable_text(std::string_view input, int tab_stop) {
    const std::string text = sys::to_valid_utf8(input);
    std::string out;
    out.reserve(text.size());
    int column = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ESC) {
            i = skip_escape(text, i);
        } else if (c == '\r' || c == '\n') {
            out += '\n';
            column = 0;
            i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        } else if (c == '\t') {
            int spaces = std::max(1, tab_stop) - column % std::max(1, tab_stop);
            out.append(size_t(spaces), ' ');
            column += spaces;
            ++i;
        } else if ((c >= 0 && c < 0x20) || c == 0x7f) {
            out += control_picture(c);
            ++column;
            ++i;
        } else {
            std::string_view sequence = utf8_sequence_at(text, i);
            char32_t code_point = decode_utf8(sequence);
            // C1 controls would be read as escape sequences by some terminals.
            bool c1_control = code_point >= 0x80 && code_point <= 0x9f;
            out += c1_control ? REPLACEMENT_CHARACTER : sequence;
            column += c1_control ? 1 : std::max(0, ftxui::wchar_width(wchar_t(code_point)));
            i += sequence.size();
        }
    }
    return out;
}

}  // namespace tavik::app::ui::markdown
