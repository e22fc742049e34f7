/*
 * Holds the bulk path for plain ASCII chunks and the UTF-8 repair of lines. feed_text first
 * completes a line left open by an earlier chunk, then copies whole lines at once where it can,
 * and leaves the remainder to feed.
 */
#include "runtime/line_splitter.hpp"

#include <cstdint>

#include "sys/utf8.hpp"

namespace tavik::runtime {

// A UTF-8 character takes up to 4 bytes; a smaller limit could leave emit_pieces no boundary to
// cut at.
LineSplitter::LineSplitter(std::size_t max_line_bytes)
    : max_line_bytes_(max_line_bytes < 4 ? 4 : max_line_bytes) {}

namespace {

// The length of the ASCII prefix of `bytes`, eight bytes at a time.
std::size_t ascii_prefix(std::string_view bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // A set top bit marks a non-ASCII byte; the loop below finds which of the eight it is.
        if (word & 0x8080808080808080ULL)
            break;
        p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80)
        ++p;
    return static_cast<std::size_t>(p - bytes.data());
}

}  // namespace

bool LineSplitter::is_ascii(std::string_view bytes) {
    return ascii_prefix(bytes) == bytes.size();
}

void LineSplitter::feed_text(std::string_view chunk, std::string& out) {
    auto append = [&out](std::string&& line) { out += line; };
    if (!pending_.empty() || breaks_.cr_pending()) {
        // The line begun in an earlier chunk ends the careful way.
        std::size_t lf = chunk.find('\n');
        std::size_t head = lf == std::string_view::npos ? chunk.size() : lf + 1;
        feed(chunk.substr(0, head), append);
        chunk.remove_prefix(head);
    }
    // No line in a chunk this small can exceed the limit, and without CR or non-ASCII bytes feed
    // would produce the same text.
    if (pending_.empty() && !breaks_.cr_pending() && chunk.size() <= max_line_bytes_ &&
        !std::memchr(chunk.data(), '\r', chunk.size()) && is_ascii(chunk)) {
        std::size_t last_lf = chunk.rfind('\n');
        if (last_lf != std::string_view::npos) {
            out.append(chunk.substr(0, last_lf + 1));
            chunk.remove_prefix(last_lf + 1);
        }
    }
    // Holds back the unterminated tail: "a\nb" has appended "a\n" above, and "b" becomes pending.
    feed(chunk, append);
}

std::string LineSplitter::make_valid(std::string&& bytes) {
    // Everything ASCII is nearly always the case.
    const std::size_t ascii = ascii_prefix(bytes);
    const char* p = bytes.data() + ascii;
    const char* const end = bytes.data() + bytes.size();
    if (p == end)
        return std::move(bytes);
    // The ASCII prefix ends between characters, so the rest can be checked and repaired alone.
    std::string_view rest(p, end - p);
    if (!sys::find_invalid_utf8(rest))
        return std::move(bytes);
    std::string out(bytes.data(), p - bytes.data());
    out += sys::to_valid_utf8(rest);
    return out;
}

}  // namespace tavik::runtime
