#include "app/one_shot_output.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/ui/markdown/markdown_document.hpp"
#include "support/support.hpp"

namespace tavik::app {
namespace {

// What `feed` wrote into a real file, piece by piece.
class OneShotOutputTest : public ::testing::Test {
  protected:
    std::string written(std::unique_ptr<AnswerOutput> (*make)(int), const std::string& text,
                        std::size_t piece) {
        auto output = make(fd_);
        for (std::size_t at = 0; at < text.size(); at += piece)
            EXPECT_TRUE(output->append(std::string_view(text).substr(at, piece)));
        EXPECT_TRUE(output->finish());
        return testing::read_text(file_);
    }

    void TearDown() override { ::close(fd_); }

    testing::TempDir dir_;
    std::filesystem::path file_ = dir_ / "out";
    int fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
};

constexpr const char* ONE_SHOT_ANSWER =
    "# Disk report\n\nThe **root** file system is `92%` full.\n\n"
    "- clean `/var/log`\n- rotate\n  - keep seven\n\n"
    "```bash\ndu -sh /var/*\n\n```\n\n| Mount | Use |\n|---|---|\n| / | 92% |\n\n> done\n";

// Printed as the blocks finish, in any pieces, the rows are the rows the
// interface lays the whole answer out in.
TEST_F(OneShotOutputTest, ARenderedAnswerHasTheRowsOfTheWholeAtOnce) {
    ui::markdown::MarkdownDocument whole(ONE_SHOT_ANSWER);
    std::string expected;
    for (const auto& row : whole.lines(60))
        expected += terminal_row(row, false) + "\n";
    for (std::size_t piece : {1, 7, 1000}) {
        SCOPED_TRACE(piece);
        ASSERT_EQ(::ftruncate(fd_, 0), 0);
        ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
        auto make = +[](int fd) { return rendered_answer_output(fd, 60, false); };
        EXPECT_EQ(written(make, ONE_SHOT_ANSWER, piece), expected);
    }
}

// The blocks a piece finishes reach the terminal in one write, not one
// each: a socket that keeps message bounds shows every write apart.
TEST(RenderedAnswerOutput, BlocksFinishedTogetherGoOutInOneWrite) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    auto writes = [&] {
        std::vector<std::string> seen;
        char buffer[65536];
        for (ssize_t n; (n = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            seen.emplace_back(buffer, static_cast<size_t>(n));
        return seen;
    };
    auto output = rendered_answer_output(ends[0], 60, false);
    ASSERT_TRUE(output->append("# One\n\ntwo\n\nthree\n\nfour\n"));
    const auto first = writes();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], "One\n\ntwo\n\nthree\n");
    ASSERT_TRUE(output->append("and more"));
    EXPECT_TRUE(writes().empty()) << "the last block is not finished yet";
    ASSERT_TRUE(output->finish());
    EXPECT_EQ(writes(), std::vector<std::string>{"\nfour and more\n"});
    ::close(ends[0]);
    ::close(ends[1]);
}

// An escape sequence split between two pieces is still dropped whole.
TEST_F(OneShotOutputTest, ARawAnswerDropsSequencesSplitBetweenPieces) {
    EXPECT_EQ(written(raw_answer_output, "a \x1b[31mred\x1b[0m\tb\r\nlast", 3), "a red\tb\nlast");
}

TEST(TerminalRow, StylesBecomeSgrAndEndInAReset) {
    ui::markdown::StyledLine line;
    ui::markdown::SpanStyle bold;
    bold.bold = true;
    line.spans = {{"plain ", {}}, {"bold", bold}};
    EXPECT_EQ(terminal_row(line, true), "plain \x1b[0;1mbold\x1b[0m");
    EXPECT_EQ(terminal_row(line, false), "plain bold");
}

}  // namespace
}  // namespace tavik::app
