// A Markdown answer of 1 MB streamed at full speed from the loopback
// stand-in in 4-character pieces, from the Enter key until its last line is
// on the assistant's screen, against `curl -N` reading the same stream.

#include <cstdio>
#include <exception>
#include <string>

#include "tui_harness.hpp"

namespace {

using namespace tavik::bench;
using namespace std::chrono_literals;

constexpr const char* NAME = "tui_stream_md";
constexpr std::size_t ANSWER_BYTES = 1024 * 1024;
constexpr const char* PIECE_CHARS = "4";
constexpr const char* LAST_LINE = MARKDOWN_LAST_LINE;
constexpr int RUNS = 3;

}  // namespace

int main() try {
    tavik::testing::TempDir files;
    tavik::standin::StandinProcess standin;
    const std::string api =
        serve_markdown_answer(standin, files.path(), ANSWER_BYTES, LAST_LINE, PIECE_CHARS);
    AssistantHome home(api);
    compare_with_floor(
        NAME, RUNS,
        [&] { return submit_to_assistant(home, "show the disk report", LAST_LINE, 300s); }, "curl",
        [&] { return curl_chat_seconds(api + "/chat/completions", ANSWER_BYTES); });
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", NAME, error.what());
    return 1;
}
