// How fast the assistant shows its first frame in a tmux pane, what it
// holds in memory once started, and what it costs while nobody types.

#include <cstdio>
#include <exception>
#include <thread>

#include "tui_harness.hpp"

namespace {

using namespace tavik::bench;
using namespace std::chrono_literals;

constexpr const char* NAME = "tui_startup";
constexpr int RUNS = 7;
// Start-up is a matter of milliseconds: poll as often as a tmux client allows.
constexpr auto FAST_POLL = 2ms;
constexpr auto SETTLE = 1s;
constexpr auto IDLE = 10s;

struct Start {
    double first_frame_seconds = 0;
    double idle_rss_mb = 0;
    double idle_cpu_percent = -1;  // measured on the first run only
    double key_after_idle_seconds = 0;
};

// A key typed into an idle assistant: how long until it is on screen.
double key_after_idle(TmuxSession& pane) {
    constexpr std::string_view MARK = "zq7";
    const auto start = Clock::now();
    pane.type(MARK);
    wait_for_text(pane, MARK, 10s, FAST_POLL);
    return seconds_since(start);
}

// The same key typed into a pane whose terminal echoes it by itself: what
// tmux and polling add to a key.
double key_in_pane(const AssistantHome& home) {
    auto pane = open_pane({"exec", "cat"}, home.path());
    std::this_thread::sleep_for(SETTLE);
    return key_after_idle(*pane);
}

Start start_assistant(const AssistantHome& home, bool measure_idle) {
    HeldCommand command(std::string("exec '") + TAVIK_BINARY + "'");
    auto pane = open_pane(command.argv(), home.path());
    Start figures;
    const auto start = Clock::now();
    command.fire();
    wait_for_text(*pane, READY_TEXT, 10s, FAST_POLL);
    figures.first_frame_seconds = seconds_since(start);
    const int pid = pane_process(*pane, TAVIK_BINARY);
    std::this_thread::sleep_for(SETTLE);
    figures.idle_rss_mb = memory_mb(pid, "VmRSS");
    if (measure_idle) {
        const double cpu_before = cpu_seconds(pid);
        const auto idle_start = Clock::now();
        std::this_thread::sleep_for(IDLE);
        figures.idle_cpu_percent =
            100.0 * (cpu_seconds(pid) - cpu_before) / seconds_since(idle_start);
    }
    figures.key_after_idle_seconds = key_after_idle(*pane);
    return figures;
}

}  // namespace

int main() try {
    tavik::testing::TempDir logs;
    tavik::standin::StandinProcess standin;
    AssistantHome home(start_standin(standin, logs.path()));

    std::vector<double> first_frames, floors, rss, keys, key_floors;
    double idle_cpu_percent = 0;
    for (int run = 1; run <= RUNS; ++run) {
        const Start figures = start_assistant(home, run == 1);
        // The same pane printing the same text: what tmux and polling add.
        const double floor = time_in_pane("printf '%s\\n' '" + std::string(READY_TEXT) + "'",
                                          READY_TEXT, 10s, FAST_POLL);
        std::fprintf(stderr, "%s run %d: first frame %.1f ms (pane %.1f ms), idle rss %.1f MB\n",
                     NAME, run, 1000 * figures.first_frame_seconds, 1000 * floor,
                     figures.idle_rss_mb);
        if (run == 1)
            idle_cpu_percent = figures.idle_cpu_percent;
        first_frames.push_back(1000 * figures.first_frame_seconds);
        floors.push_back(1000 * floor);
        rss.push_back(figures.idle_rss_mb);
        keys.push_back(1000 * figures.key_after_idle_seconds);
        key_floors.push_back(1000 * key_in_pane(home));
    }
    print_figure(NAME, median(first_frames), "ms");
    print_figure(std::string(NAME) + ".pane", median(floors), "ms");
    print_ratio(NAME, median(first_frames), median(floors));
    print_figure(std::string(NAME) + ".idle_rss", median(rss), "MB");
    print_figure(std::string(NAME) + ".idle_cpu", idle_cpu_percent, "% of a core");
    // With the same polling as the first frame: tmux and polling included.
    print_figure(std::string(NAME) + ".key_after_idle", median(keys), "ms");
    print_figure(std::string(NAME) + ".key_after_idle.pane", median(key_floors), "ms");
    print_ratio(std::string(NAME) + ".key_after_idle", median(keys), median(key_floors));
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", NAME, error.what());
    return 1;
}
