#include <string>

#include <gtest/gtest.h>

#include "backend/vorla/text_buffer.hpp"

namespace tavik::vorla {
namespace {

// Pieces of every length up to past the copies of fixed size, one after
// another and growing the room many times, read back as appended; taking
// the text leaves an empty buffer that gathers anew.
TEST(TextBuffer, GathersPiecesOfAnyLengthInOrder) {
    TextBuffer buffer;
    std::string expected;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t length = 0; length <= 40; ++length) {
            std::string piece;
            for (std::size_t i = 0; i < length; ++i)
                piece += static_cast<char>('a' + (length + i) % 26);
            buffer.append(piece);
            expected += piece;
            ASSERT_EQ(buffer.view(), expected) << length;
        }
        EXPECT_EQ(buffer.size(), expected.size());
        EXPECT_EQ(buffer.take(), expected);
        EXPECT_TRUE(buffer.empty());
        EXPECT_EQ(buffer.view(), "");
        expected.clear();
    }
}

}  // namespace
}  // namespace tavik::vorla
