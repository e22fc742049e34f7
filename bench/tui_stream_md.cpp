// A Markdown answer of 1 MB streamed at full speed from the loopback
// stand-in in 4-character pieces, from the Enter key until its last line is
// on the assistant's screen, against `curl -N` reading the same stream.

#include <cstdio>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "tui_harness.hpp"

namespace {

using namespace tavik::bench;
using namespace std::chrono_literals;

constexpr const char* NAME = "tui_stream_md";
constexpr std::size_t ANSWER_BYTES = 1024 * 1024;
constexpr const char* PIECE_CHARS = "4";
constexpr const char* LAST_LINE = "End of the benchmark answer.";
constexpr int RUNS = 3;

// One section of an operations answer, with everything the Markdown view
// lays out: heading, emphasis, inline code, a link, nested list, fenced
// code, a table and a quote.
std::string section(int index) {
    const std::string n = std::to_string(index);
    return "## Section " + n + ": disk usage on host-" + n +
           "\n\n"
           "The service on **host-" +
           n + "** wrote `" + std::to_string(index * 7919 % 100000) +
           "` MB of logs today; *rotate* them before the partition fills up and keep the "
           "last [seven archives](https://example.invalid/hosts/" +
           n +
           ").\n\n"
           "- check the free space with `df -h /var`\n"
           "- list the largest files with `du -ah /var/log | sort -rh | head`\n"
           "  - then compress what is older than a week\n\n"
           "```bash\n"
           "journalctl --vacuum-size=200M   # host-" +
           n +
           "\n"
           "logrotate -f /etc/logrotate.conf\n"
           "```\n\n"
           "| Host | Used | Free |\n"
           "|------|------|------|\n"
           "| host-" +
           n + " | " + std::to_string(index % 100) + "% | " + std::to_string(index % 500) +
           " GB |\n\n"
           "> Checked on host-" +
           n + ".\n\n";
}

std::string markdown_answer() {
    std::string text;
    for (int index = 1; text.size() < ANSWER_BYTES - 64; ++index)
        text += section(index);
    return text + LAST_LINE + "\n";
}

double curl_seconds(const std::string& url) {
    const std::string body =
        nlohmann::json{{"model", "standin-chat"},
                       {"stream", true},
                       {"messages", {{{"role", "user"}, {"content", "show the disk report"}}}}}
            .dump();
    const auto start = Clock::now();
    auto result = tavik::testing::run_process(
        {"/usr/bin/curl", "-sS", "-N", "-o", "/dev/null", "-w", "%{size_download}", "-H",
         "Content-Type: application/json", "--data-binary", body, url},
        {{"PATH", "/usr/bin:/bin"}});
    const double seconds = seconds_since(start);
    if (result.status != 0 || std::stod("0" + result.out) < double(ANSWER_BYTES))
        throw std::runtime_error("curl read " + result.out + " bytes: " + result.err);
    return seconds;
}

}  // namespace

int main() try {
    tavik::testing::TempDir files;
    tavik::testing::write_text(files / "answer.md", markdown_answer());
    tavik::standin::StandinProcess standin;
    const std::string api = start_standin(
        standin, files.path(),
        {"--answer-file", (files / "answer.md").string(), "--piece-chars", PIECE_CHARS});
    AssistantHome home(api);
    compare_with_floor(
        NAME, RUNS,
        [&] { return submit_to_assistant(home, "show the disk report", LAST_LINE, 300s); }, "curl",
        [&] { return curl_seconds(api + "/chat/completions"); });
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", NAME, error.what());
    return 1;
}
