// The line splitter under both clients' event streams: whatever the bytes
// and however they are cut into reads, the lines are the same, never hold a
// line ending, and an over-long line fails as malformed instead of growing.

#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "runtime/http/errors.hpp"
#include "runtime/http/line_splitter.hpp"

using tavik::fuzz::check;
using tavik::runtime::http::LineBatch;
using tavik::runtime::http::LineSplitter;
using tavik::runtime::http::TransportError;

namespace {

constexpr std::size_t MAX_LINE_BYTES = 256;

// The lines of `text` read in pieces of `piece` bytes; nothing when the
// splitter refused a line as too long.
std::optional<std::vector<std::string>> split(std::string_view text, std::size_t piece) {
    LineSplitter splitter(MAX_LINE_BYTES);
    LineBatch batch;
    try {
        tavik::fuzz::in_pieces(text, piece,
                               [&](std::string_view part) { splitter.feed(part, batch); });
        splitter.finish(batch);
    } catch (const TransportError&) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        std::string_view line = batch.line(i);
        check(line.find_first_of("\r\n") == std::string_view::npos, "a line holds a line ending");
        check(line.size() <= MAX_LINE_BYTES, "a line beyond the bound");
        lines.emplace_back(line);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavik::fuzz::FuzzInput input(data, size);
    std::size_t piece = input.byte() % 64 + 1;
    std::string_view text = input.rest();
    auto whole = split(text, text.size());
    auto pieces = split(text, piece);
    check(whole.has_value() == pieces.has_value(), "the cut into reads decides acceptance");
    if (whole)
        check(*whole == *pieces, "the cut into reads changes the lines");
    return 0;
}
