#include "app/ui/markdown/chunked_text.hpp"

#include <algorithm>

namespace tavik::app::ui::markdown {

// Every chunk but the last holds exactly chunk_bytes_, so an offset finds its
// chunk by division.
ChunkedText::ChunkedText(size_t chunk_bytes) : chunk_bytes_(std::max<size_t>(chunk_bytes, 1)) {}

void ChunkedText::append(std::string_view more) {
    while (!more.empty()) {
        if (chunks_.empty() || chunks_.back().size() == chunk_bytes_) {
            chunks_.emplace_back();
            // The first chunk grows with the text, so that a short text stays
            // small; once there are more, each is made whole at once.
            if (chunks_.size() > 1)
                chunks_.back().reserve(chunk_bytes_);
        }
        std::string& last = chunks_.back();
        const size_t take = std::min(more.size(), chunk_bytes_ - last.size());
        if (last.size() + take > last.capacity())
            last.reserve(std::min(chunk_bytes_, std::max(2 * last.capacity(), last.size() + take)));
        last.append(more.substr(0, take));
        more.remove_prefix(take);
        size_ += take;
    }
}

void ChunkedText::truncate(size_t size) {
    if (size >= size_)
        return;
    // The chunk the cut falls in stays, even when it is left empty: text that
    // is cut back and written again (the rows of an unfinished line) then
    // does not allocate its chunk anew each time.
    const size_t index = size / chunk_bytes_;
    chunks_.resize(index + 1);
    chunks_.back().resize(size % chunk_bytes_);
    size_ = size;
}

std::string_view ChunkedText::view(size_t begin, size_t count, std::string& scratch) const {
    if (begin >= size_ || count == 0)
        return {};
    count = std::min(count, size_ - begin);
    const std::string_view first = chunk(begin / chunk_bytes_).substr(begin % chunk_bytes_);
    if (count <= first.size())
        return first.substr(0, count);
    scratch = substr(begin, count);
    return scratch;
}

std::string ChunkedText::substr(size_t begin, size_t count) const {
    std::string out;
    if (begin >= size_)
        return out;
    count = std::min(count, size_ - begin);
    out.reserve(count);
    for (size_t index = begin / chunk_bytes_; out.size() < count; ++index) {
        const size_t offset = out.empty() ? begin % chunk_bytes_ : 0;
        out.append(chunk(index).substr(offset, count - out.size()));
    }
    return out;
}

bool ChunkedText::is_prefix_of(std::string_view text) const {
    if (text.size() < size_)
        return false;
    for (size_t index = 0; index < chunks_.size(); ++index) {
        const std::string_view part = chunk(index);
        if (text.substr(index * chunk_bytes_, part.size()) != part)
            return false;
    }
    return true;
}

size_t ChunkedText::find(char c, size_t from) const {
    for (size_t index = from / chunk_bytes_; index < chunks_.size(); ++index) {
        const size_t offset = index == from / chunk_bytes_ ? from % chunk_bytes_ : 0;
        const size_t at = chunk(index).find(c, offset);
        if (at != std::string_view::npos)
            return index * chunk_bytes_ + at;
    }
    return npos;
}

size_t ChunkedText::rfind(char c) const {
    for (size_t index = chunks_.size(); index-- > 0;) {
        const size_t at = chunk(index).rfind(c);
        if (at != std::string_view::npos)
            return index * chunk_bytes_ + at;
    }
    return npos;
}

}  // namespace tavik::app::ui::markdown
