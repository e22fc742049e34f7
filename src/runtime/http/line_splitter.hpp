#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/line_breaks.hpp"

namespace tavik::runtime::http {

// Lines packed into one buffer: a long stream costs no allocation per line.
// The buffer holds the lines as received, each with its line ending; a line
// never contains CR or LF, so the ending is told apart when it is read.
class LineBatch {
  public:
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::size_t bytes() const { return text_.size(); }
    std::size_t capacity() const { return text_.capacity(); }
    std::string_view line(std::size_t i) const {
        std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        std::size_t end = ends_[i];
        if (end > begin && text_[end - 1] == '\n')
            --end;
        if (end > begin && text_[end - 1] == '\r')
            --end;
        return std::string_view(text_).substr(begin, end - begin);
    }
    void clear() {
        text_.clear();
        ends_.clear();
    }
    void reserve(std::size_t bytes, std::size_t lines) {
        text_.reserve(bytes);
        ends_.reserve(lines);
    }

  private:
    friend class LineSplitter;
    std::string text_;
    std::vector<std::size_t> ends_;  // one past each line's ending
};

// Batches a consumer has finished with, handed back to the producer: a long
// answer goes round a few buffers instead of allocating (and faulting in)
// a fresh one per batch. Producer and consumer share the one loop thread.
class SpareBatches {
  public:
    void give(LineBatch batch) {
        if (spares_.size() < MAX_SPARES) {
            batch.clear();
            spares_.push_back(std::move(batch));
        }
    }
    // A cleared batch that keeps its room, or a new one.
    LineBatch take() {
        if (spares_.empty())
            return {};
        LineBatch batch = std::move(spares_.back());
        spares_.pop_back();
        return batch;
    }

  private:
    // As many as can be in flight at once (the stream's buffer of four, the
    // producer's and the consumer's): a batch dropped for want of room here
    // is a fresh one to allocate and fault in for the next read, and a fast
    // sender keeps every one of them in flight.
    static constexpr std::size_t MAX_SPARES = 6;
    std::vector<LineBatch> spares_;
};

// Cuts a byte stream that arrives in arbitrary pieces into lines ended by
// LF, CR LF or a lone CR. The ending is not part of the line. An answer's
// lines are kept as bytes, and a line past the bound fails the answer.
class LineSplitter {
  public:
    explicit LineSplitter(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

    // Appends every line that `piece` completes to `out`. Throws
    // TransportError (malformed) once a line grows beyond the bound, so an
    // endless line cannot take memory without limit.
    void feed(std::string_view piece, LineBatch& out);
    // Appends the last line when the stream ended without a line ending.
    void finish(LineBatch& out);

  private:
    void check_length(std::size_t length) const;

    std::size_t max_line_bytes_;
    std::string partial_;
    LineBreaks breaks_;
};

}  // namespace tavik::runtime::http
