// How standard error is cut for the user and for the model.
#include "tool/command_processor_errors.hpp"

#include <gtest/gtest.h>

#include "i18n/manager.hpp"

namespace tavik::tool {
namespace {

// "1\n2\n...\nN\n", or without the last line break.
std::string numbered(int from, int to, bool final_break = true) {
    std::string text;
    for (int i = from; i <= to; ++i)
        text += std::to_string(i) + (i < to || final_break ? "\n" : "");
    return text;
}

class StderrBounds : public ::testing::Test {
  protected:
    // The markers are translated text, and the tests compare their English wording. TearDown puts
    // the fallback back for whatever test runs next in the process.
    void SetUp() override { i18n::set_locale("en_US"); }
    void TearDown() override { i18n::set_locale(i18n::FALLBACK_LOCALE); }
};

TEST_F(StderrBounds, LastLinesCountWhatTheyLeaveOut) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string kept;
        std::size_t left_out;
    };
    // A line break ends a line, so "\n\n\n" is three empty lines: one kept, two left out. Text
    // after the last break counts as a line too.
    const std::vector<Case> cases = {
        {"", 2, "", 0},
        {numbered(1, 2), 2, numbered(1, 2), 0},
        {numbered(1, 3), 2, numbered(2, 3), 1},
        {numbered(1, 3, false), 2, numbered(2, 3, false), 1},
        {"\n\n\n", 1, "\n", 2},
    };
    for (const auto& c : cases) {
        const LineTail tail = last_lines(c.text, c.count);
        EXPECT_EQ(tail.text, c.kept) << c.text;
        EXPECT_EQ(tail.left_out, c.left_out) << c.text;
    }
}

TEST_F(StderrBounds, TheModelGetsTheFirstAndTheLastLines) {
    const std::string marker = "[3 lines of standard error left out]\n";
    // Two lines from each end are kept: four lines fit without a marker, seven lose 3, 4 and 5.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {numbered(1, 4), numbered(1, 4)},
        {numbered(1, 7), numbered(1, 2) + marker + numbered(6, 7)},
        {numbered(1, 7, false), numbered(1, 2) + marker + numbered(6, 7, false)},
    };
    for (const auto& [text, bounded] : cases)
        EXPECT_EQ(first_and_last_lines(text, 2, 2), bounded) << text;

    // 1000 lines keep 100 at each end, so 800 go. The "\n" before 901 makes sure that the kept end
    // starts on a line of its own.
    const std::string long_error = numbered(1, 1000);
    const std::string sent = standard_error_for_model(long_error);
    EXPECT_TRUE(sent.starts_with(numbered(1, 100) + "[800 lines of standard error left out]\n"));
    EXPECT_TRUE(sent.ends_with("\n" + numbered(901, 1000)));
}

// The user's limit is 200 lines: 200 pass whole, 230 lose the first 30 and start at 31.
TEST_F(StderrBounds, TheUserSeesTheEndAndHowMuchCameBefore) {
    EXPECT_EQ(shown_standard_error(" \n\t\n"), "") << "nothing to show";
    EXPECT_EQ(shown_standard_error(numbered(1, 200)), numbered(1, 200));
    EXPECT_EQ(shown_standard_error(numbered(1, 230)),
              "[30 lines of standard error left out]\n" + numbered(31, 230));
}

}  // namespace
}  // namespace tavik::tool
