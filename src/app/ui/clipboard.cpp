/*
 * Copying turns the text into base64, wraps that in an escape sequence and writes it to the given
 * stream in one flushed go. The caller passes in whether tmux is running, which inside_tmux()
 * reads from the environment.
 */
#include "app/ui/clipboard.hpp"

#include "sys/paths.hpp"

namespace tavik::app::ui {

std::string base64_encode(std::string_view data) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // The casts matter: a plain char of 0x80 or more may be negative and would set the upper
        // bits of n.
        const unsigned n = static_cast<unsigned char>(data[i]) << 16 |
                           static_cast<unsigned char>(data[i + 1]) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    const size_t rest = data.size() - i;
    if (rest > 0) {
        // One or two bytes are left, padded with zero bits. "Hi" gives n = 0x486900, so indices
        // 18, 6 and 36, then one '=': "SGk=".
        const unsigned n = static_cast<unsigned char>(data[i]) << 16 |
                           (rest == 2 ? static_cast<unsigned char>(data[i + 1]) << 8 : 0);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += rest == 2 ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string osc52_sequence(std::string_view text, bool inside_tmux) {
    const std::string payload = "52;c;" + base64_encode(text);
    std::string sequence = "\x1b]" + payload + "\x07";
    if (inside_tmux) {
        // Passthrough: every ESC inside the wrapped sequence is doubled.
        sequence += "\x1bPtmux;\x1b\x1b]" + payload + "\x07\x1b\\";
    }
    return sequence;
}

void copy_to_clipboard(std::ostream& out, std::string_view text, bool inside_tmux) {
    out << osc52_sequence(text, inside_tmux) << std::flush;
}

bool inside_tmux() {
    return sys::env_nonempty("TMUX").has_value();
}

}  // namespace tavik::app::ui
