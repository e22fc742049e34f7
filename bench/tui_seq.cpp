// A command with a million lines of output typed into the assistant, until
// its summary line is on the screen, against the same command writing
// straight into a tmux pane of the same size.

#include <cstdio>
#include <exception>

#include "tui_harness.hpp"

namespace {

using namespace tavik::bench;
using namespace std::chrono_literals;

constexpr const char* NAME = "tui_seq";
constexpr const char* COMMAND = "seq 1 1000000";
constexpr const char* SUMMARY = "[Command finished] Exit code: 0";
constexpr const char* PANE_END = "[seq written]";
constexpr int RUNS = 3;

}  // namespace

int main() try {
    tavik::testing::TempDir logs;
    tavik::standin::StandinProcess standin;
    AssistantHome home(start_standin(standin, logs.path()));
    const std::string pane_script = std::string(COMMAND) + "; echo '" + PANE_END + "'";
    compare_with_floor(
        NAME, RUNS, [&] { return submit_to_assistant(home, COMMAND, SUMMARY, 180s); }, "pane",
        [&] { return time_in_pane(pane_script, PANE_END, 60s, SCREEN_POLL); });
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", NAME, error.what());
    return 1;
}
