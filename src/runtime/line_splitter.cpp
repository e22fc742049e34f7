#include "runtime/line_splitter.hpp"

#include <cstdint>

#include "sys/utf8.hpp"

namespace tavik::runtime {

LineSplitter::LineSplitter(std::size_t max_line_bytes)
    : max_line_bytes_(max_line_bytes < 4 ? 4 : max_line_bytes) {}

std::string LineSplitter::make_valid(std::string&& bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    // Eight bytes at a time while everything is ASCII, which is nearly always.
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL)
            break;
        p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80)
        ++p;
    if (p == end)
        return std::move(bytes);
    std::string_view rest(p, end - p);
    if (!sys::find_invalid_utf8(rest))
        return std::move(bytes);
    std::string out(bytes.data(), p - bytes.data());
    out += sys::to_valid_utf8(rest);
    return out;
}

std::size_t LineSplitter::cut_point(std::string_view bytes, std::size_t limit) {
    if (bytes.size() <= limit)
        return bytes.size();
    // Look back over at most three continuation bytes for the lead byte of the
    // character that straddles the limit.
    for (std::size_t back = 0; back < 4 && back < limit; ++back) {
        std::size_t pos = limit - back;
        auto byte = static_cast<unsigned char>(bytes[pos]);
        if ((byte & 0xC0) != 0x80)
            return pos;  // `pos` starts a character
    }
    return limit;  // a run of stray continuation bytes: any cut is as good
}

}  // namespace tavik::runtime
