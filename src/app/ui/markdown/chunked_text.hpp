#pragma once

// Text that grows at its end, kept in chunks of a fixed size that never move
// once filled. One string holding a command's long output would be copied
// whole each time it outgrew its buffer, and for that moment the old and
// the new buffer would both be held: three times the text at the peak.
// Here growing costs one new chunk. Offsets count from the start of the
// whole text; bytes that lie across two chunks are copied to be read in
// one piece, the rest is read where it is.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::app::ui::markdown {

class ChunkedText {
  public:
    // Large enough that crossing a chunk is rare, small enough that the
    // unused end of the last one does not matter.
    static constexpr size_t DEFAULT_CHUNK_BYTES = 1 << 20;
    static constexpr size_t npos = std::string::npos;

    explicit ChunkedText(size_t chunk_bytes = DEFAULT_CHUNK_BYTES);

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void append(std::string_view more);
    // Drops the text from offset `size` on.
    void truncate(size_t size);
    void clear() { truncate(0); }

    // The `count` bytes from `begin` in one piece: where they lie when they
    // are in one chunk, else copied into `scratch`.
    std::string_view view(size_t begin, size_t count, std::string& scratch) const;
    std::string substr(size_t begin, size_t count) const;
    std::string str() const { return substr(0, size_); }
    // Whether `text` starts with the whole of this text.
    bool is_prefix_of(std::string_view text) const;

    // The offset of the first `c` at or after `from`; npos when there is none.
    size_t find(char c, size_t from) const;
    // The offset of the last `c`; npos when there is none.
    size_t rfind(char c) const;

  private:
    // The part of chunk `index` that holds text.
    std::string_view chunk(size_t index) const { return chunks_[index]; }

    size_t chunk_bytes_;
    size_t size_ = 0;
    std::vector<std::string> chunks_;
};

}  // namespace tavik::app::ui::markdown
