/*
 * Feeds byte chunks to a line splitter and compares the output with the expected lines. Two
 * helpers cover its two routes: split collects separate lines, and split_text appends everything
 * to one string. Both end with finish, and the text must equal the joined lines however the input
 * was cut. The remaining tests set a line limit and check the size of the pieces and of what is
 * held back.
 */
#include "runtime/line_splitter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sys/utf8.hpp"

namespace tavik::runtime {
namespace {

using Lines = std::vector<std::string>;

Lines split(const std::vector<std::string>& chunks, std::size_t max_line = MAX_LINE_BYTES) {
    LineSplitter splitter(max_line);
    Lines lines;
    auto sink = [&](std::string&& line) { lines.push_back(std::move(line)); };
    for (const auto& chunk : chunks)
        splitter.feed(chunk, sink);
    // Has to follow the last chunk: it hands over a rest without a line end, such as the "d" of
    // "c\rd".
    splitter.finish(sink);
    return lines;
}

// The same bytes through feed_text: everything the lines would say, joined.
std::string split_text(const std::vector<std::string>& chunks,
                       std::size_t max_line = MAX_LINE_BYTES) {
    LineSplitter splitter(max_line);
    std::string text;
    for (const auto& chunk : chunks)
        splitter.feed_text(chunk, text);
    // The rest still held goes to the end of the same string, so the order of the bytes is kept.
    splitter.finish([&](std::string&& line) { text += line; });
    return text;
}

std::string joined(const Lines& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line;
    return text;
}

// One-byte chunks put a cut at every possible place, also between CR and LF and inside a
// multi-byte character.
std::vector<std::string> bytewise(const std::vector<std::string>& chunks) {
    std::vector<std::string> out;
    for (const auto& chunk : chunks) {
        for (char c : chunk)
            out.emplace_back(1, c);
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Lines expected;
};

// The replacement character in UTF-8, expected once per invalid byte: the cut character E4 B8
// gives two. In C3 followed by "(", only C3 is replaced and the bracket stays.
const std::string FFFD = "\xEF\xBF\xBD";

// Every case must come out the same however the bytes are cut into chunks:
// as given, all in one, and one byte at a time.
TEST(LineSplitter, SplitsLinesWhateverTheChunking) {
    // LF, CRLF and a lone CR all come out as "\n". A CR at the end of a chunk is ambiguous until
    // the next byte: an LF belongs to it, while another CR makes an empty line. The "invalid
    // bytes" literal is split because "b" would otherwise be read as part of the hex escape, and
    // the NUL row passes a length because a plain literal would end at the NUL.
    const std::vector<Case> cases = {
        {"lf crlf cr", {"a\nb\r\nc\rd"}, {"a\n", "b\n", "c\n", "d"}},
        {"crlf across chunks", {"a\r", "\nb\n"}, {"a\n", "b\n"}},
        {"cr then cr across chunks", {"a\r", "\rb\n"}, {"a\n", "\n", "b\n"}},
        {"empty lines", {"\n\r\n\r"}, {"\n", "\n", "\n"}},
        {"line across chunks", {"ab", "cd", "e\nf"}, {"abcde\n", "f"}},
        {"char across chunks", {"x\xE4\xB8", "\xAD\n"}, {"x\xE4\xB8\xAD\n"}},
        {"invalid bytes",
         {"a\xFF"
          "b\xC3(\n"},
         {"a" + FFFD + "b" + FFFD + "(\n"}},
        {"cut char at end", {"ok\n\xE4\xB8"}, {"ok\n", FFFD + FFFD}},
        {"nul is text", {std::string("a\0b\n", 4)}, {std::string("a\0b\n", 4)}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.chunks), c.expected);
        std::string all;
        for (const auto& chunk : c.chunks)
            all += chunk;
        EXPECT_EQ(split({all}), c.expected);
        EXPECT_EQ(split(bytewise(c.chunks)), c.expected);
        EXPECT_EQ(split_text(c.chunks), joined(c.expected));
        EXPECT_EQ(split_text({all}), joined(c.expected));
        EXPECT_EQ(split_text(bytewise(c.chunks)), joined(c.expected));
    }
}

// The bulk path must agree with the line path around its edges: a chunk that
// ends inside a line, one that finishes another chunk's line, CR, non-ASCII,
// and a chunk longer than a line may be.
TEST(LineSplitter, TextInBulkSaysWhatTheLinesSay) {
    const std::vector<std::vector<std::string>> inputs = {
        {"one\ntwo\nthr", "ee\nfour\n", "five"},
        {"a\r", "\nb\nc\r", "d\n"},
        {"ascii\n", "中文\n", "more\n"},
        {std::string(30, 'x') + "\n" + std::string(5, 'y'), std::string(40, 'z') + "\n"},
    };
    for (const auto& chunks : inputs) {
        // With a limit of 16, the runs of 30 and 40 characters exceed a line while the other rows
        // stay below it. The default limit then repeats the comparison without forced cuts.
        EXPECT_EQ(split_text(chunks, 16), joined(split(chunks, 16)));
        EXPECT_EQ(split_text(chunks), joined(split(chunks)));
    }
}

TEST(LineSplitter, LongLinesComeInBoundedPiecesCutBetweenCharacters) {
    // 3-byte characters with a limit of 10 bytes: no piece may cut one.
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "\xE4\xB8\xAD";
    for (const auto& chunks : {std::vector<std::string>{text + "\n"}, bytewise({text + "\n"})}) {
        // Three characters, 9 bytes, are the most that fit in 10, so the 120 bytes of text cannot
        // come out in full 10-byte pieces.
        Lines pieces = split(chunks, 10);
        std::string joined;
        for (const auto& piece : pieces) {
            // The limit counts the text alone; the newline may add one byte.
            EXPECT_LE(piece.size(), 10u + 1);
            EXPECT_FALSE(sys::find_invalid_utf8(piece)) << piece;
            joined += piece;
        }
        EXPECT_EQ(joined, text + "\n");
        EXPECT_EQ(pieces.back().back(), '\n');
        // Only the last piece ends in a newline, which is how a reader can tell a continued line
        // from a finished one.
        EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 1);
    }
}

// A million bytes without a line end must not pile up: both each piece and the rest held after
// each chunk stay within the limit.
TEST(LineSplitter, HoldsBackAtMostOneLineLimit) {
    LineSplitter splitter(64 * 1024);
    std::size_t emitted = 0;
    std::string chunk(10'000, 'x');
    for (int i = 0; i < 100; ++i) {
        splitter.feed(chunk, [&](std::string&& piece) {
            EXPECT_LE(piece.size(), 64u * 1024);
            emitted += piece.size();
        });
        EXPECT_LE(splitter.pending_size(), 64u * 1024);
    }
    splitter.finish([&](std::string&& piece) { emitted += piece.size(); });
    // 100 chunks of 10,000 bytes: nothing is lost or doubled at the cuts.
    EXPECT_EQ(emitted, 1'000'000u);
}

}  // namespace
}  // namespace tavik::runtime
