#include "app/ui/text.hpp"

#include <ftxui/screen/string.hpp>

#include "sys/utf8.hpp"

namespace tavik::app::ui {
namespace {

constexpr char ESC = '\x1b';
constexpr int TAB_STOP = 8;

bool is_csi_parameter(unsigned char c) {
    return c >= 0x20 && c <= 0x3f;
}

bool is_final(unsigned char c) {
    return c >= 0x40 && c <= 0x7e;
}

// Each skip_* starts just after a sequence introducer and returns the offset
// of the first byte after the sequence. A control character other than the
// terminator ends a sequence early, so a broken sequence eats as little
// of the following text as possible.
size_t skip_csi(std::string_view s, size_t i) {
    while (i < s.size() && is_csi_parameter(static_cast<unsigned char>(s[i])))
        ++i;
    if (i < s.size() && is_final(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

// OSC, DCS, SOS, PM and APC carry a string up to BEL or ST (ESC \ or 0x9C).
size_t skip_string(std::string_view s, size_t i) {
    while (i < s.size()) {
        if (s[i] == '\a' || s[i] == '\n')
            return s[i] == '\a' ? i + 1 : i;
        if (s[i] == ESC && i + 1 < s.size() && s[i + 1] == '\\')
            return i + 2;
        if (s.substr(i, 2) == "\xc2\x9c")
            return i + 2;
        ++i;
    }
    return i;
}

// `kind` is the byte that follows ESC (or the 8-bit control minus 0x40).
bool opens_string(char kind) {
    return kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_';
}

size_t skip_after_introducer(std::string_view s, size_t i, char kind) {
    if (kind == '[')
        return skip_csi(s, i);
    return opens_string(kind) ? skip_string(s, i) : i;
}

size_t skip_escape(std::string_view s, size_t i) {
    if (i >= s.size())
        return i;
    if (s[i] == '[' || opens_string(s[i]))
        return skip_after_introducer(s, i + 1, s[i]);
    // Two-byte and character-set sequences: intermediates, then one final byte.
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2f)
        ++i;
    if (i < s.size() && s[i] >= 0x30 && s[i] <= 0x7e)
        ++i;
    return i;
}

// U+2400 + code for C0 controls, U+2421 for DEL.
void append_control_picture(std::string& out, unsigned char c) {
    const unsigned code = c == 0x7f ? 0x2421 : 0x2400 + c;
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
}

// Tracks the display column of the line being built without re-measuring it
// from its start at every tab.
class Column {
  public:
    explicit Column(const std::string& out) : out_(out) {}
    int current() {
        column_ += display_width(std::string_view(out_).substr(measured_));
        measured_ = out_.size();
        return column_;
    }
    void new_line() {
        column_ = 0;
        measured_ = out_.size();
    }

  private:
    const std::string& out_;
    size_t measured_ = 0;
    int column_ = 0;
};

}  // namespace

std::string sanitize_for_terminal(std::string_view raw) {
    const std::string text = sys::to_valid_utf8(raw);
    const std::string_view s = text;
    std::string out;
    out.reserve(s.size());
    Column column(out);
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == ESC) {
            i = skip_escape(s, i + 1);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            const char kind = static_cast<char>(static_cast<unsigned char>(s[i + 1]) - 0x40);
            i = skip_after_introducer(s, i + 2, kind);
        } else if (c == '\r' || c == '\n') {
            i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
            out += '\n';
            column.new_line();
        } else if (c == '\t') {
            out.append(TAB_STOP - column.current() % TAB_STOP, ' ');
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            append_control_picture(out, c);
            ++i;
        } else {
            out += s[i++];
        }
    }
    return out;
}

int display_width(std::string_view text) {
    return ftxui::string_width(std::string(text));
}

std::string truncate_to_width(std::string_view text, int width) {
    if (display_width(text) <= width)
        return std::string(text);
    static const std::string ellipsis = "…";
    std::string out;
    int used = 0;
    for (const auto& glyph : ftxui::Utf8ToGlyphs(std::string(text))) {
        const int w = ftxui::string_width(glyph);
        if (used + w > width - 1)
            break;
        out += glyph;
        used += w;
    }
    return width > 0 ? out + ellipsis : std::string();
}

}  // namespace tavik::app::ui
