// The terminal lent to a program: Enter on a "!" line until the program's
// first output is on the bare terminal, against the same program started in
// a plain tmux pane; then, once the program ends, until the interface is
// drawn again in full.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tui_harness.hpp"

namespace {

using namespace tavik::bench;
using namespace std::chrono_literals;

constexpr const char* NAME = "tui_handover";
constexpr const char* PROGRAM = "sh -c 'printf X; read x'";
constexpr const char* SUMMARY = "[Command finished] Exit code: 0";
constexpr const char* FOOTER = "ctrl+q Quit";
constexpr int RUNS = 7;
// A capture costs a tmux client of a few milliseconds: finer is not finer.
constexpr auto POLL = 2ms;

std::string without_blanks(std::string text) {
    std::erase_if(text, [](unsigned char c) { return std::isspace(c); });
    return text;
}

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Seconds from `start` until `done(screen)` holds.
template <class Done>
double until(TmuxSession& pane, Clock::time_point start, Done done) {
    while (!done(pane.capture())) {
        if (seconds_since(start) > 10)
            throw std::runtime_error("not seen in time:\n" + pane.capture());
        std::this_thread::sleep_for(POLL);
    }
    return seconds_since(start);
}

}  // namespace

int main() try {
    tavik::testing::TempDir logs;
    tavik::standin::StandinProcess standin;
    AssistantHome home(start_standin(standin, logs.path()));
    auto pane = open_assistant(home);
    wait_for_text(*pane, READY_TEXT, 10s, SCREEN_POLL);
    std::vector<double> handovers, redraws, floors;
    for (int run = 0; run < RUNS; ++run) {
        const std::size_t finished = count(pane->capture(), SUMMARY);
        pane->type(std::string("!") + PROGRAM);
        std::this_thread::sleep_for(100ms);  // the typed line drawn
        auto start = Clock::now();
        pane->send_keys({"Enter"});
        // Only the programs' Xs on the bare terminal, this one's too: the
        // interface has gone.
        const std::string xs(std::size_t(run + 1), 'X');
        const double handover = until(
            *pane, start, [&](const std::string& screen) { return without_blanks(screen) == xs; });
        start = Clock::now();
        pane->send_keys({"Enter"});
        const double redraw = until(*pane, start, [&](const std::string& screen) {
            return count(screen, SUMMARY) > finished &&
                   screen.find(READY_TEXT) != std::string::npos &&
                   screen.find(FOOTER) != std::string::npos;
        });
        const double floor = time_in_pane(PROGRAM, "X", 10s, POLL);
        std::fprintf(stderr, "%s run %d: handover %.4f s, pane %.4f s, redraw %.4f s\n", NAME, run,
                     handover, floor, redraw);
        handovers.push_back(handover);
        redraws.push_back(redraw);
        floors.push_back(floor);
        std::this_thread::sleep_for(300ms);
    }
    print_figure(NAME, median(handovers), "s");
    print_figure(std::string(NAME) + ".pane", median(floors), "s");
    print_ratio(NAME, median(handovers), median(floors));
    print_figure(std::string(NAME) + ".over_pane", median(handovers) - median(floors), "s");
    print_figure(std::string(NAME) + ".redraw", median(redraws), "s");
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", NAME, error.what());
    return 1;
}
