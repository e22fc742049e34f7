#pragma once

// Where lines end, for both line splitters: the one that turns a command's
// pipe into text lines and the one that cuts an HTTP answer into lines.
// They differ in what they make of a line (a repaired text, or a view into
// a batch) and in their policy for a line that outgrows its bound; the
// breaks are found here, once.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tavik::runtime {

// A line break is LF, CR LF or a lone CR (progress bars). A CR LF pair may
// be cut between two pieces.
class LineBreaks {
  public:
    // `piece` without the LF that completes a CR at the end of the previous
    // piece. Call with every piece before scan().
    std::string_view continue_with(std::string_view piece) {
        if (cr_pending_ && !piece.empty()) {
            cr_pending_ = false;
            if (piece.front() == '\n')
                piece.remove_prefix(1);
        }
        return piece;
    }

    // Finds the complete lines of `data[0, size)`; the line that starts at
    // `line_begin` has no break before `pos`. Calls on_line(begin, end,
    // after) for each: the line is [begin, end), the next one starts at
    // `after`. Returns where the unfinished line starts.
    //
    // memchr keeps this close to memory speed. Each kind of break is looked
    // for again only once the last one found is behind us, so a stream
    // without CR (or without LF) is searched for it just once per piece.
    template <class OnLine>
    std::size_t scan(const char* data, std::size_t size, std::size_t line_begin, std::size_t pos,
                     OnLine&& on_line) {
        const char* next_lf = nullptr;
        const char* next_cr = nullptr;
        std::size_t lf_searched_to = pos;
        std::size_t cr_searched_to = pos;
        auto find = [&](char c, std::size_t from) {
            return static_cast<const char*>(std::memchr(data + from, c, size - from));
        };
        while (pos < size) {
            if (lf_searched_to <= pos) {
                // An empty line (every other line of an event stream) needs no search.
                next_lf = data[pos] == '\n' ? data + pos : find('\n', pos);
                lf_searched_to = next_lf ? static_cast<std::size_t>(next_lf - data) : size;
            }
            if (cr_searched_to <= pos) {
                next_cr = find('\r', pos);
                cr_searched_to = next_cr ? static_cast<std::size_t>(next_cr - data) : size;
            }
            std::size_t line_end;
            std::size_t after;
            if (next_cr && (!next_lf || next_cr < next_lf)) {
                line_end = static_cast<std::size_t>(next_cr - data);
                after = line_end + 1;
                if (after == size) {
                    cr_pending_ = true;
                } else if (data[after] == '\n') {
                    ++after;
                }
            } else if (next_lf) {
                line_end = static_cast<std::size_t>(next_lf - data);
                after = line_end + 1;
            } else {
                break;
            }
            on_line(line_begin, line_end, after);
            line_begin = pos = after;
        }
        return line_begin;
    }

    // The last piece ended in CR: an LF may still follow.
    bool cr_pending() const { return cr_pending_; }
    // The stream has ended: a CR at its very end needs no LF.
    void reset() { cr_pending_ = false; }

  private:
    bool cr_pending_ = false;
};

}  // namespace tavik::runtime
