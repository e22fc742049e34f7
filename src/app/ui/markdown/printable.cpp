#include "app/ui/markdown/printable.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <ftxui/screen/deprecated.hpp>

#include "sys/utf8.hpp"

namespace tavik::app::ui::markdown {
namespace {

constexpr char ESC = '\x1b';
constexpr char BEL = '\x07';
// ST, the 8-bit string terminator U+009C, in UTF-8.
constexpr std::string_view STRING_TERMINATOR = "\xC2\x9C";

bool is_final_byte(char c) {
    return c >= 0x40 && c <= 0x7e;
}

bool is_intermediate_byte(char c) {
    return c >= 0x20 && c <= 0x2f;
}

// `kind` is the byte after ESC, or an 8-bit control minus 0x40: OSC, DCS,
// SOS, PM and APC carry a string up to BEL or ST.
bool opens_string(char kind) {
    return kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_';
}

// Each skip_* starts just after a sequence introducer and returns the index
// of the first byte after the sequence. A string without its terminator
// ends at the line's end, so one broken title sequence cannot hide the rest
// of a command's output.
size_t skip_string(std::string_view text, size_t i) {
    while (i < text.size() && text[i] != '\n') {
        if (text[i] == BEL)
            return i + 1;
        if (text[i] == ESC && i + 1 < text.size() && text[i + 1] == '\\')
            return i + 2;
        if (text.substr(i, 2) == STRING_TERMINATOR)
            return i + 2;
        ++i;
    }
    return i;
}

// Parameters and intermediates, then one final byte; anything else ends a
// broken sequence early.
size_t skip_csi(std::string_view text, size_t i) {
    while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x3f)
        ++i;
    return i < text.size() && is_final_byte(text[i]) ? i + 1 : i;
}

size_t skip_after_introducer(std::string_view text, size_t i, char kind) {
    if (kind == '[')
        return skip_csi(text, i);
    return opens_string(kind) ? skip_string(text, i) : i;
}

size_t skip_escape(std::string_view text, size_t i) {
    if (i >= text.size())
        return i;
    char kind = text[i];
    if (kind == '[' || opens_string(kind))
        return skip_after_introducer(text, i + 1, kind);
    // Two-byte and character-set sequences: intermediates, then one final byte.
    while (i < text.size() && is_intermediate_byte(text[i]))
        ++i;
    return i < text.size() && text[i] >= 0x30 && text[i] <= 0x7e ? i + 1 : i;
}

// Embeddings, overrides and isolates reorder the text around them: shown
// raw they can make a command read as something else.
bool is_bidi_control(char32_t cp) {
    return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

bool is_plain_ascii(std::string_view text) {
    // Branch-free so the compiler can check many bytes at once.
    bool special = false;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        special |= (c < 0x20 && c != '\n') | (c >= 0x7f);
    }
    return !special;
}

}  // namespace

std::string printable_text(std::string_view text, int tab_stop) {
    // Nearly all output is plain ASCII: one check, one copy.
    if (is_plain_ascii(text))
        return std::string(text);
    const int stop = std::max(1, tab_stop);
    std::string out;
    out.reserve(text.size());
    int column = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (is_printable_ascii(c)) {
            const size_t start = i;
            while (i < text.size() && is_printable_ascii(text[i]))
                ++i;
            out.append(text.substr(start, i - start));
            column += int(i - start);
        } else if (c == ESC) {
            i = skip_escape(text, i + 1);
        } else if (c == '\r' || c == '\n') {
            out += '\n';
            column = 0;
            i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        } else if (c == '\t') {
            const int spaces = stop - column % stop;
            out.append(size_t(spaces), ' ');
            column += spaces;
            ++i;
        } else if ((c >= 0 && c < 0x20) || c == 0x7f) {
            // The control picture: U+2400 + code, U+2421 for DEL.
            sys::append_utf8(out, c == 0x7f ? 0x2421 : 0x2400 + char32_t(c));
            ++column;
            ++i;
        } else {
            const auto [code_point, length] = sys::decode_utf8_at(text, i);
            i += length;
            if (code_point >= 0x80 && code_point <= 0x9f) {
                // C1 controls: some terminals act on them like their ESC forms.
                const char kind = char(code_point - 0x40);
                if (kind == '[' || opens_string(kind)) {
                    i = skip_after_introducer(text, i, kind);
                } else {
                    out += sys::REPLACEMENT_CHARACTER;
                    ++column;
                }
            } else if (is_bidi_control(code_point)) {
                const std::string shown = fmt::format("<U+{:04X}>", unsigned(code_point));
                out += shown;
                column += int(shown.size());
            } else {
                // An ill-formed byte decodes as U+FFFD, written out whole.
                sys::append_utf8(out, code_point);
                column += std::max(0, ftxui::wchar_width(wchar_t(code_point)));
            }
        }
    }
    return out;
}

}  // namespace tavik::app::ui::markdown
