// A command with a million lines of output typed into the assistant, until
// its summary line is on the screen, against the same command writing
// straight into a tmux pane of the same size; then ten million lines, where
// any cost that grows faster than the output shows in the CPU per line.

#include <cstdio>
#include <exception>
#include <string>

#include "tui_harness.hpp"

namespace {

using namespace tavik::bench;
using namespace std::chrono_literals;

constexpr const char* NAME = "tui_seq";
constexpr const char* SUMMARY = "[Command finished] Exit code: 0";
constexpr const char* PANE_END = "[seq written]";

struct Case {
    std::string name;
    long lines;
    int runs;
    std::chrono::seconds timeout;
};

}  // namespace

int main() try {
    tavik::testing::TempDir logs;
    tavik::standin::StandinProcess standin;
    AssistantHome home(start_standin(standin, logs.path()));
    for (const Case& run :
         {Case{NAME, 1'000'000, 3, 180s}, Case{std::string(NAME) + ".10m", 10'000'000, 1, 900s}}) {
        const std::string command = "seq 1 " + std::to_string(run.lines);
        const std::string pane_script = command + "; echo '" + PANE_END + "'";
        const Submission figures = compare_with_floor(
            run.name, run.runs,
            [&] { return submit_to_assistant(home, command, SUMMARY, run.timeout); }, "pane",
            [&] { return time_in_pane(pane_script, PANE_END, run.timeout, SCREEN_POLL); });
        // Equal at both sizes when the cost is linear.
        print_figure(run.name + ".cpu_per_million_lines",
                     figures.cpu_seconds / (double(run.lines) / 1e6), "s");
    }
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", NAME, error.what());
    return 1;
}
