#include "app/ui/markdown/chunked_text.hpp"

#include <gtest/gtest.h>

#include "app/ui/markdown/plain_text.hpp"
#include "app/ui/markdown/printable.hpp"
#include "app/ui/markdown/row_index.hpp"
#include "app/ui/markdown/wrap.hpp"

namespace tavik::app::ui::markdown {
namespace {

// Chunks of a few bytes, so that lines, UTF-8 characters and CR LF pairs
// lie across chunk boundaries at every possible place.
constexpr size_t TINY_CHUNKS[] = {1, 2, 3, 5, 8};

// Every read of the chunked text agrees with the same text in one string,
// whatever the pieces it was written in.
TEST(ChunkedText, ReadsLikeOneString) {
    const std::string text = "ab\ncd中文\r\nefg\n\nlast line";
    for (size_t chunk : TINY_CHUNKS) {
        for (size_t piece : {size_t(1), size_t(4), text.size()}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", piece " + std::to_string(piece));
            ChunkedText chunked(chunk);
            for (size_t at = 0; at < text.size(); at += piece)
                chunked.append(std::string_view(text).substr(at, piece));
            ASSERT_EQ(chunked.str(), text);
            ASSERT_EQ(chunked.size(), text.size());
            EXPECT_EQ(chunked.rfind('\n'), text.rfind('\n'));
            EXPECT_EQ(chunked.rfind('#'), ChunkedText::npos);
            for (size_t begin = 0; begin <= text.size(); ++begin) {
                EXPECT_EQ(chunked.find('\n', begin), text.find('\n', begin)) << begin;
                for (size_t count = 0; begin + count <= text.size() + 1; ++count) {
                    std::string scratch;
                    const std::string expected = text.substr(begin, count);
                    ASSERT_EQ(chunked.view(begin, count, scratch), expected)
                        << begin << "+" << count;
                    ASSERT_EQ(chunked.substr(begin, count), expected) << begin << "+" << count;
                }
            }
            EXPECT_TRUE(chunked.is_prefix_of(text));
            EXPECT_TRUE(chunked.is_prefix_of(text + " and more"));
            EXPECT_FALSE(chunked.is_prefix_of(text.substr(0, text.size() - 1)));
            EXPECT_FALSE(chunked.is_prefix_of("x" + text.substr(1)));
        }
    }
}

// Text cut back and written again, as the rows of an unfinished line are.
TEST(ChunkedText, TruncatesAndGrowsAgain) {
    for (size_t chunk : TINY_CHUNKS) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        ChunkedText chunked(chunk);
        std::string expected;
        for (const auto& [cut, more] :
             std::vector<std::pair<size_t, std::string>>{{0, "first line\nsecond"},
                                                         {11, "2nd\nthird"},
                                                         {15, ""},
                                                         {4, "t\n"},
                                                         {0, "again"},
                                                         {100, " beyond the end is no cut"}}) {
            chunked.truncate(cut);
            expected.resize(std::min(cut, expected.size()));
            chunked.append(more);
            expected += more;
            ASSERT_EQ(chunked.str(), expected);
            ASSERT_EQ(chunked.rfind('\n'), expected.rfind('\n'));
        }
        chunked.clear();
        EXPECT_TRUE(chunked.empty());
        EXPECT_EQ(chunked.find('a', 0), ChunkedText::npos);
    }
}

// Plain text laid out over tiny chunks shows the same rows as the general
// wrap of the whole text, while it grows piece by piece: lines across
// chunks, wide characters cut by a chunk or a piece, CR LF split apart.
TEST(PlainTextInChunks, RowsAreThoseOfTheWholeText) {
    const std::vector<std::string> texts = {
        "one line that is longer than the width\nshort\n",
        "中文输出很长的一行内容\n😀 wide\n",
        "crlf\r\nsplit\r\nbare\rcr\n\ttab\x1b[1mesc\n",
        "no newline at the end",
    };
    for (const auto& text : texts) {
        for (size_t chunk : TINY_CHUNKS) {
            for (size_t piece : {size_t(1), size_t(3), size_t(7)}) {
                SCOPED_TRACE(text.substr(0, 12) + ", chunk " + std::to_string(chunk) + ", piece " +
                             std::to_string(piece));
                PlainText plain({}, {}, chunk);
                for (size_t at = 0; at < text.size(); at += piece) {
                    plain.append(std::string_view(text).substr(at, piece));
                    const std::string so_far = text.substr(0, at + piece);
                    ASSERT_EQ(plain.rows(12),
                              wrap_spans({{printable_text(so_far, TERMINAL_TAB_STOP), {}}}, 12));
                }
                EXPECT_EQ(plain.raw_text(), text);
            }
        }
    }
}

// Rows of both texts interleaved, some further apart than a packed distance
// can reach, read back as pushed; cut back and pushed again, as the rows of
// an unfinished line are.
TEST(RowIndex, KeepsEveryRowExactly) {
    const size_t far = size_t(1) << 31;
    std::vector<RowIndex::Row> pushed;
    for (size_t i = 0; i < 1000; ++i) {
        const bool converted = i % 3 == 0;
        const size_t begin = converted ? i * 7 : (i == 500 ? far : i < 500 ? i * 9 : far + i * 9);
        pushed.push_back({begin, converted, i % 5 == 0});
    }
    // A far jump of the converted text too, and a row back before its
    // block's base after a cut.
    pushed.push_back({3 * far, true, false});
    RowIndex rows;
    auto expect_pushed = [&] {
        ASSERT_EQ(rows.size(), pushed.size());
        for (size_t i = 0; i < pushed.size(); ++i) {
            EXPECT_EQ(rows[i].begin, pushed[i].begin) << i;
            EXPECT_EQ(rows[i].converted, pushed[i].converted) << i;
            EXPECT_EQ(rows[i].continues, pushed[i].continues) << i;
        }
    };
    for (const auto& row : pushed)
        rows.push_back(row);
    expect_pushed();
    for (size_t keep : {size_t(999), size_t(700), size_t(501), size_t(300), size_t(1)}) {
        rows.truncate(keep);
        pushed.resize(keep);
        for (size_t i = 0; i < 40; ++i)
            pushed.push_back({i % 2 ? keep * 9 + i : keep * 7 + i, i % 2 == 0, false});
        for (size_t i = keep; i < pushed.size(); ++i)
            rows.push_back(pushed[i]);
        expect_pushed();
    }
    rows.clear();
    EXPECT_EQ(rows.size(), 0u);
}

}  // namespace
}  // namespace tavik::app::ui::markdown
