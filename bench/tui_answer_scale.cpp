// One long entry in the output area, at growing sizes: a model's answer of
// 1, 4 and 16 MB (short paragraphs, streamed at full speed in pieces of
// 1000 characters) and a command's output of 2, 8 and 32 MB (lines of 100
// characters). Each size prints its CPU seconds per MB: a cost that grows
// with the entry's length shows as a figure that rises with the size.

#include <cstdio>
#include <exception>
#include <string>

#include "tui_harness.hpp"

namespace {

using namespace tavik::bench;
using namespace std::chrono_literals;

constexpr const char* NAME = "tui_answer_scale";
constexpr const char* LAST_LINE = "End of the long answer.";
constexpr const char* SUMMARY = "[Command finished] Exit code: 0";
constexpr std::size_t MB = 1024 * 1024;

// Paragraphs of two or three sentences, as an answer that explains at length.
std::string paragraphs(std::size_t bytes) {
    std::string text;
    for (long index = 1; text.size() + 256 < bytes; ++index) {
        const std::string n = std::to_string(index);
        text += "Step " + n + ": the service on host-" + n +
                " answered slowly, so its **queue** was drained and `worker-" + n +
                "` restarted. The latency went back to normal within a minute.\n\n";
    }
    return text + LAST_LINE + "\n";
}

// Lines of 99 characters and a line break.
std::string command_output(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 100);
    for (long index = 1; text.size() < bytes; ++index) {
        std::string line = "line " + std::to_string(index) + " ";
        line.append(99 - line.size(), 'x');
        text += line + "\n";
    }
    return text;
}

void print_size(const std::string& name, const Submission& figures, double megabytes) {
    std::fprintf(stderr, "%s: %.3f s, cpu %.2f s, peak rss %.1f MB\n", name.c_str(),
                 figures.seconds, figures.cpu_seconds, figures.peak_rss_mb);
    print_figure(name, figures.seconds, "s");
    print_figure(name + ".cpu", figures.cpu_seconds, "s");
    print_figure(name + ".cpu_per_mb", figures.cpu_seconds / megabytes, "s");
    print_figure(name + ".peak_rss", figures.peak_rss_mb, "MB");
}

}  // namespace

int main() try {
    tavik::testing::TempDir files;
    for (std::size_t megabytes : {1, 4, 16}) {
        const auto answer = files / ("answer" + std::to_string(megabytes) + ".md");
        tavik::testing::write_text(answer, paragraphs(megabytes * MB));
        tavik::standin::StandinProcess standin;
        AssistantHome home(start_standin(
            standin, files.path(), {"--answer-file", answer.string(), "--piece-chars", "1000"}));
        const Submission figures =
            submit_to_assistant(home, "explain what happened", LAST_LINE, 600s);
        print_size(std::string(NAME) + ".answer_" + std::to_string(megabytes) + "mb", figures,
                   double(megabytes));
    }
    tavik::standin::StandinProcess standin;
    AssistantHome home(start_standin(standin, files.path()));
    for (std::size_t megabytes : {2, 8, 32}) {
        // In the assistant's home, typed as `~/NAME`: a random temp name may
        // hold a blocked word ("rm") and the command would never run.
        const std::string output = "output" + std::to_string(megabytes) + ".txt";
        tavik::testing::write_text(home.path() / output, command_output(megabytes * MB));
        const Submission figures = submit_to_assistant(home, "cat ~/" + output, SUMMARY, 600s);
        print_size(std::string(NAME) + ".command_" + std::to_string(megabytes) + "mb", figures,
                   double(megabytes));
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", NAME, error.what());
    return 1;
}
