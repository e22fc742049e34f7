#pragma once

// Turns the raw bytes of a pipe into text lines. Line breaks are LF, CR LF or
// a lone CR (progress bars); every complete line comes out with exactly one
// "\n". Invalid UTF-8 becomes U+FFFD, but only once a line is complete, so a
// character split across two reads survives intact. A line that grows past
// `max_line_bytes` without a break is handed out in pieces (cut between
// characters, no "\n" added) so that a program printing one endless line
// cannot make us hold it all in memory. The breaks are found by LineBreaks,
// like those of an HTTP answer.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/line_breaks.hpp"
#include "sys/utf8.hpp"

namespace tavik::runtime {

inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

class LineSplitter {
  public:
    explicit LineSplitter(std::size_t max_line_bytes = MAX_LINE_BYTES);

    // Splits `chunk`, calling `sink(std::string&&)` for every complete line
    // (and every piece of an over-long one), in order.
    template <class Sink>
    void feed(std::string_view chunk, Sink&& sink);

    // Like feed(), but appends the complete lines to `out` as one text. Plain
    // ASCII without CR, in a chunk no longer than a line may be, goes through
    // in one copy; anything else takes the careful way, line by line.
    void feed_text(std::string_view chunk, std::string& out);

    // The final unterminated line, if any, without a line break added.
    template <class Sink>
    void finish(Sink&& sink);

    // Bytes held back waiting for a line break.
    std::size_t pending_size() const { return pending_.size(); }

    // Exposed for tests and benchmarks: `bytes` as valid UTF-8 (U+FFFD for
    // every ill-formed byte), with a fast path for the common all-ASCII case.
    static std::string make_valid(std::string&& bytes);
    static bool is_ascii(std::string_view bytes);

  private:
    template <class Sink>
    void emit_line(std::string_view segment, bool terminated, Sink& sink);
    template <class Sink>
    void emit_pieces(Sink& sink);

    std::size_t max_line_bytes_;
    std::string pending_;  // start of a line whose break has not arrived
    LineBreaks breaks_;
};

template <class Sink>
void LineSplitter::feed(std::string_view chunk, Sink&& sink) {
    chunk = breaks_.continue_with(chunk);
    if (chunk.empty())
        return;
    const char* data = chunk.data();
    std::size_t unfinished = breaks_.scan(
        data, chunk.size(), 0, 0, [&](std::size_t begin, std::size_t end, std::size_t) {
            emit_line(std::string_view(data + begin, end - begin), true, sink);
        });
    pending_.append(chunk.substr(unfinished));
    if (pending_.size() > max_line_bytes_)
        emit_pieces(sink);
}

template <class Sink>
void LineSplitter::finish(Sink&& sink) {
    breaks_.reset();
    if (pending_.empty())
        return;
    emit_line(std::string_view(), false, sink);
}

template <class Sink>
void LineSplitter::emit_line(std::string_view segment, bool terminated, Sink& sink) {
    if (pending_.empty() && segment.size() <= max_line_bytes_) {
        // The hot path: a whole line inside one chunk.
        std::string line;
        line.reserve(segment.size() + 1);
        line.append(segment);
        if (terminated)
            line.push_back('\n');
        sink(make_valid(std::move(line)));
        return;
    }
    pending_.append(segment);
    if (pending_.size() > max_line_bytes_)
        emit_pieces(sink);
    std::string line = std::move(pending_);
    pending_.clear();
    if (terminated)
        line.push_back('\n');
    sink(make_valid(std::move(line)));
}

template <class Sink>
void LineSplitter::emit_pieces(Sink& sink) {
    std::size_t start = 0;
    std::string_view rest(pending_);
    while (rest.size() > max_line_bytes_) {
        std::size_t cut = sys::character_boundary_before(rest, max_line_bytes_);
        sink(make_valid(std::string(rest.substr(0, cut))));
        rest.remove_prefix(cut);
        start += cut;
    }
    pending_.erase(0, start);
}

}  // namespace tavik::runtime
