/*
 * Holds worked cases for the rules behind the output pipeline: when pending text is due for
 * display, how render times become an average and a debounce, and which message an error is turned
 * into. Durations are passed in as seconds and errors as plain text, so no screen, loop or clock
 * is involved.
 */
#include <gtest/gtest.h>

#include "app/error_messages.hpp"
#include "app/render_timing.hpp"
#include "i18n/manager.hpp"

namespace tavik::app {
namespace {

TEST(FlushRule, MarkdownWaitsLongerOnceRendersAreKnownToBeSlow) {
    struct Case {
        bool markdown;
        // Characters waiting, and below it the seconds since the last flush.
        long pending;
        double since;
        std::optional<double> average;
        bool due;
    };
    // Reaching either limit is enough: 12288 characters or 0.2 s are due, 0.19 s is not. With an
    // average of 0.1 s the Markdown threshold is 3 * 4096 = 12288 and the interval 2 * 0.1 = 0.2
    // s. Plain lines keep to 4096 characters and 0.08 s.
    const Case cases[] = {
        {true, 5000, 0.0, std::nullopt, true},  // 5000 >= 4096 with no average known
        {true, 5000, 0.0, 0.1, false},          // threshold 12288 with an average of 0.1 s
        {true, 12288, 0.0, 0.1, true},
        {true, 10, 0.19, 0.1, false},  // interval 0.2 s
        {true, 10, 0.2, 0.1, true},
        {true, 10, 0.79, 5.0, false},   // interval capped at 0.8 s
        {true, 65536, 0.0, 5.0, true},  // threshold capped at 65536
        {false, 4096, 0.0, 5.0, true},  // plain lines ignore the average
        {false, 10, 0.08, 5.0, true},
        {false, 10, 0.07, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(should_flush_ui(c.markdown, c.pending, c.since, c.average), c.due)
            << c.markdown << " " << c.pending << " " << c.since;
    }
}

TEST(RenderTiming, MovingAverageAndAdaptiveDebounce) {
    RenderTiming timing;
    // A zero duration is not taken as a measurement, so there is still no average. The first real
    // one then becomes the average as it is.
    timing.record(0);
    EXPECT_FALSE(timing.average());
    timing.record(0.1);
    EXPECT_DOUBLE_EQ(*timing.average(), 0.1);
    timing.record(0.2);
    // A new measurement weighs a fifth: 0.04 + 0.08 = 0.12.
    EXPECT_DOUBLE_EQ(*timing.average(), 0.2 * 0.2 + 0.8 * 0.1);
    // The debounce is twice the average, held between 0.01 and 0.5 s: 0.001 would give 0.002 and
    // is raised, 3.0 would give 6 and is cut.
    EXPECT_DOUBLE_EQ(adaptive_debounce(std::nullopt), 0.01);
    EXPECT_DOUBLE_EQ(adaptive_debounce(0.001), 0.01);
    EXPECT_DOUBLE_EQ(adaptive_debounce(0.1), 0.2);
    EXPECT_DOUBLE_EQ(adaptive_debounce(3.0), 0.5);
}

TEST(ErrorMessages, FirstMatchingRowWins) {
    // The messages are translated, so the language has to be fixed before the English texts can be
    // compared.
    i18n::init_i18n("en_US");
    struct Case {
        const char* text;
        ErrorKind kind;
        const char* message;
    };
    // The words of the text decide first: "invalid token" counts as bad data, not as failed
    // authentication. "teapot" matches no words and gets its message from its kind, and "something
    // odd" matches nothing and is quoted in the general message.
    const Case cases[] = {
        {"Connection refused", ErrorKind::other,
         "Network connection interrupted, please check network and try again"},
        {"Operation timed out after 30000 ms", ErrorKind::other,
         "Request timeout, please try again later"},
        {"could not resolve host", ErrorKind::other,
         "Network connection error, please check network and try again"},
        {"HTTP 502 from upstream", ErrorKind::other,
         "Server response error, please try again later"},
        {"invalid token", ErrorKind::other, "Data format error, please try again later"},
        {"Unauthorized", ErrorKind::other, "Authentication failed, please check configuration"},
        {"teapot", ErrorKind::http_status, "Server response error, please try again later"},
        {"something odd", ErrorKind::other, "Error processing command: something odd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_error_message(c.text, c.kind), c.message) << c.text;
    // Given a status and the server's own words, the message quotes those words instead of a
    // general sentence. The status picks the prefix: 401 is a failed request, 500 a server error.
    EXPECT_EQ(format_error_message("HTTP 401: bad key", ErrorKind::other, 401, "bad key"),
              "Request failed: bad key");
    EXPECT_EQ(format_error_message("HTTP 500: boom", ErrorKind::other, 500, "boom"),
              "Server error: boom");
}

}  // namespace
}  // namespace tavik::app
