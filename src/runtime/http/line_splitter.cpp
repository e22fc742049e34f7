#include "runtime/http/line_splitter.hpp"

#include <cstring>

#include <fmt/format.h>

#include "runtime/http/errors.hpp"

namespace tavik::runtime::http {

void LineSplitter::check_length(std::size_t length) const {
    if (length > max_line_bytes_) {
        throw TransportError(TransportErrorKind::malformed,
                             fmt::format("line longer than {} bytes", max_line_bytes_));
    }
}

void LineSplitter::feed(std::string_view piece, LineBatch& out) {
    if (skip_lf_ && !piece.empty()) {
        if (piece.front() == '\n')
            piece.remove_prefix(1);
        skip_lf_ = false;
    }
    if (piece.empty())
        return;
    // The piece goes into the batch in one copy, behind the start of a line
    // an earlier piece left; then only the line ends are noted. Copying line
    // by line cost more than finding the lines.
    std::string& text = out.text_;
    std::size_t line_begin = text.size();
    text.append(partial_);
    partial_.clear();
    std::size_t pos = text.size();
    text.append(piece);
    const char* data = text.data();
    const std::size_t size = text.size();
    // memchr keeps this close to memory speed. The next CR is looked up once
    // and remembered: most streams have none, and then the piece is searched
    // for it just once instead of once per line.
    const char* next_cr = nullptr;
    std::size_t cr_searched_to = pos;
    while (pos < size) {
        auto* lf = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
        std::size_t line_end = lf ? static_cast<std::size_t>(lf - data) : size;
        if (cr_searched_to <= pos && cr_searched_to < size) {
            next_cr = static_cast<const char*>(std::memchr(data + pos, '\r', size - pos));
            cr_searched_to = next_cr ? static_cast<std::size_t>(next_cr - data) : size;
        }
        std::size_t after;
        if (next_cr && static_cast<std::size_t>(next_cr - data) < line_end) {
            line_end = static_cast<std::size_t>(next_cr - data);
            after = line_end + 1;
            if (after == size) {
                skip_lf_ = true;
            } else if (data[after] == '\n') {
                ++after;
            }
        } else if (lf) {
            after = line_end + 1;
        } else {
            break;
        }
        check_length(line_end - line_begin);
        out.ends_.push_back(after);
        line_begin = pos = after;
    }
    // The unfinished line waits for the next piece outside the batch, which
    // the consumer may take before it arrives.
    check_length(size - line_begin);
    partial_.assign(data + line_begin, size - line_begin);
    text.resize(line_begin);
}

void LineSplitter::finish(LineBatch& out) {
    if (partial_.empty())
        return;
    out.text_.append(partial_);
    partial_.clear();
    out.ends_.push_back(out.text_.size());
}

}  // namespace tavik::runtime::http
