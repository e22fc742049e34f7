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

void LineSplitter::emit(std::string_view tail, LineBatch& out) {
    check_length(partial_.size() + tail.size());
    if (!partial_.empty()) {
        out.append(partial_);
        partial_.clear();
    }
    out.append(tail);
    out.end_line();
}

void LineSplitter::feed(std::string_view piece, LineBatch& out) {
    const char* data = piece.data();
    std::size_t size = piece.size();
    std::size_t pos = 0;
    if (skip_lf_ && size > 0) {
        if (data[0] == '\n')
            pos = 1;
        skip_lf_ = false;
    }
    // memchr keeps this close to memory speed on long streams. The next CR
    // is looked up once and remembered: most streams have none, and then
    // the piece is searched for it just once instead of once per line.
    const char* next_cr = nullptr;
    std::size_t cr_searched_to = pos;
    while (pos < size) {
        auto* lf = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
        std::size_t segment_end = lf ? static_cast<std::size_t>(lf - data) : size;
        if (cr_searched_to <= pos && cr_searched_to < size) {
            next_cr = static_cast<const char*>(std::memchr(data + pos, '\r', size - pos));
            cr_searched_to = next_cr ? static_cast<std::size_t>(next_cr - data) : size;
        }
        const char* cr =
            next_cr && static_cast<std::size_t>(next_cr - data) < segment_end ? next_cr : nullptr;
        if (cr) {
            std::size_t end = static_cast<std::size_t>(cr - data);
            emit({data + pos, end - pos}, out);
            pos = end + 1;
            if (pos == size) {
                skip_lf_ = true;
            } else if (data[pos] == '\n') {
                ++pos;
            }
        } else if (lf) {
            emit({data + pos, segment_end - pos}, out);
            pos = segment_end + 1;
        } else {
            check_length(partial_.size() + (size - pos));
            partial_.append(data + pos, size - pos);
            pos = size;
        }
    }
}

void LineSplitter::finish(LineBatch& out) {
    if (!partial_.empty())
        emit({}, out);
}

}  // namespace tavik::runtime::http
