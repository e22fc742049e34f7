#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::runtime::http {

// Cuts a byte stream that arrives in arbitrary pieces into lines ended by
// LF, CR LF or a lone CR. The ending is not part of the line.
class LineSplitter {
  public:
    explicit LineSplitter(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

    // Appends every line that `piece` completes to `out`. Throws
    // TransportError (malformed) once a line grows beyond the bound, so an
    // endless line cannot take memory without limit.
    void feed(std::string_view piece, std::vector<std::string>& out);
    // Appends the last line when the stream ended without a line ending.
    void finish(std::vector<std::string>& out);

  private:
    void emit(std::string_view tail, std::vector<std::string>& out);
    void check_length(std::size_t length) const;

    std::size_t max_line_bytes_;
    std::string partial_;
    // The previous piece ended in CR: an LF opening the next piece belongs to it.
    bool skip_lf_ = false;
};

}  // namespace tavik::runtime::http
