#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace tavik::vorla {

// Text gathered from many small pieces, such as the texts of an answer's
// events. Room is kept past the text, so that a piece of up to sixteen
// bytes is copied as two words: std::string's append makes a call per
// piece and another to memcpy, which cost more than the copying does.
class TextBuffer {
  public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {bytes_.data(), size_}; }

    void append(std::string_view piece) {
        const std::size_t size = piece.size();
        if (bytes_.size() - size_ < size)
            grow(size);
        char* end = bytes_.data() + size_;
        const char* from = piece.data();
        // Two copies of a fixed size (a move each), overlapping when the
        // piece is shorter than both.
        if (size >= WORD && size <= 2 * WORD) {
            std::memcpy(end, from, WORD);
            std::memcpy(end + size - WORD, from + size - WORD, WORD);
        } else if (size >= WORD / 2 && size < WORD) {
            std::memcpy(end, from, WORD / 2);
            std::memcpy(end + size - WORD / 2, from + size - WORD / 2, WORD / 2);
        } else if (size < WORD / 2) {
            for (std::size_t i = 0; i < size; ++i)
                end[i] = from[i];
        } else {
            std::memcpy(end, from, size);
        }
        size_ += size;
    }

    // The text; the buffer is empty after.
    std::string take() {
        bytes_.resize(size_);
        size_ = 0;
        return std::exchange(bytes_, std::string());
    }

  private:
    static constexpr std::size_t WORD = 8;
    static constexpr std::size_t MIN_ROOM = 256;

    void grow(std::size_t size) {
        bytes_.resize(std::max({bytes_.size() * 2, size_ + size, MIN_ROOM}));
    }

    std::string bytes_;  // the text, then room
    std::size_t size_ = 0;
};

}  // namespace tavik::vorla
