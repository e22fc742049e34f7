#include "runtime/http/line_splitter.hpp"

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
    piece = breaks_.continue_with(piece);
    if (piece.empty())
        return;
    // The piece goes into the batch in one copy, behind the start of a line
    // an earlier piece left; then only the line ends are noted. Copying line
    // by line cost more than finding the lines.
    std::string& text = out.text_;
    const std::size_t line_begin = text.size();
    text.append(partial_);
    partial_.clear();
    const std::size_t pos = text.size();
    text.append(piece);
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t unfinished = breaks_.scan(
        data, size, line_begin, pos, [&](std::size_t begin, std::size_t end, std::size_t after) {
            check_length(end - begin);
            out.ends_.push_back(after);
        });
    // The unfinished line waits for the next piece outside the batch, which
    // the consumer may take before it arrives.
    check_length(size - unfinished);
    partial_.assign(data + unfinished, size - unfinished);
    text.resize(unfinished);
}

void LineSplitter::finish(LineBatch& out) {
    if (partial_.empty())
        return;
    out.text_.append(partial_);
    partial_.clear();
    out.ends_.push_back(out.text_.size());
}

}  // namespace tavik::runtime::http
