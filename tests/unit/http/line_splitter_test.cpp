#include "runtime/http/line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/http/errors.hpp"

namespace tavik::runtime::http {
namespace {

using Lines = std::vector<std::string>;

// The lines of `pieces`; with `batch_per_piece` the consumer takes the batch
// after every piece, as a transfer's reader may, and a cleared one follows.
Lines split(const std::vector<std::string>& pieces, std::size_t bound = 64,
            bool batch_per_piece = false) {
    LineSplitter splitter(bound);
    LineBatch batch;
    Lines out;
    auto take = [&] {
        for (std::size_t i = 0; i < batch.size(); ++i)
            out.emplace_back(batch.line(i));
        batch.clear();
    };
    for (const auto& piece : pieces) {
        splitter.feed(piece, batch);
        if (batch_per_piece)
            take();
    }
    splitter.finish(batch);
    take();
    return out;
}

TEST(LineSplitter, SplitsAtEveryKindOfLineEnding) {
    struct Case {
        std::vector<std::string> pieces;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"a\r\nb\r\n"}, {"a", "b"}},
        {{"a\rb\r"}, {"a", "b"}},
        {{"a\r", "\nb\n"}, {"a", "b"}},    // CR LF split across pieces
        {{"a\r", "b\n"}, {"a", "b"}},      // lone CR at the end of a piece
        {{"a\r", "", "\nb"}, {"a", "b"}},  // an empty piece in between
        {{"\n\r\n\r"}, {"", "", ""}},      // empty lines of each kind
        {{"da", "ta: x", "\n\nlast"}, {"data: x", "", "last"}},
        {{"a\n\r"}, {"a", ""}},  // LF then CR: two endings
        {{"ab", "c\r", "\nd", "e\n\n", "f"}, {"abc", "de", "", "f"}},
        {{"x\ny", "\r\r", "\n"}, {"x", "y", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.pieces), c.lines) << testing::PrintToString(c.pieces);
        EXPECT_EQ(split(c.pieces, 64, true), c.lines)
            << "batch per piece: " << testing::PrintToString(c.pieces);
    }
}

TEST(LineSplitter, PassesRawBytesThrough) {
    std::string bytes("\xff\xfe\0z", 4);
    EXPECT_EQ(split({bytes + "\n"}), Lines{bytes});
}

TEST(LineSplitter, FailsOnceALineOutgrowsTheBound) {
    EXPECT_EQ(split({std::string(8, 'x') + "\n"}, 8), Lines{std::string(8, 'x')});
    EXPECT_EQ(split({"xxxx", "xxxx\r", "\n"}, 8, true), Lines{std::string(8, 'x')});
    for (const auto& pieces : std::vector<std::vector<std::string>>{
             {std::string(9, 'x') + "\n"},  // complete line within one piece
             {"xxxx", "xxxx", "x"},         // growing partial line
             {"xxxxxxxx", "x\n"}}) {
        try {
            split(pieces, 8);
            ADD_FAILURE() << "no error for " << testing::PrintToString(pieces);
        } catch (const TransportError& e) {
            EXPECT_EQ(e.kind(), TransportErrorKind::malformed);
            EXPECT_STREQ(e.what(), "line longer than 8 bytes");
        }
    }
}

}  // namespace
}  // namespace tavik::runtime::http
