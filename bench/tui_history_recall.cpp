// Up in the real assistant with a full history (1000 entries), from the key
// until the recalled line is on the tmux pane, against a typed character
// until it shows in the same input: what tmux, polling and drawing a frame
// cost any key. A recall within one frame shows as a ratio near 1.

#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "full_history.hpp"
#include "tui_harness.hpp"

namespace {

using namespace tavik::bench;
using namespace std::chrono_literals;

constexpr const char* NAME = "tui_history_recall";
constexpr std::size_t KEYS = 40;
// As often as a tmux client allows: the figures are milliseconds.
constexpr auto FAST_POLL = 1ms;
constexpr auto SETTLE = 1s;

double ms_until(TmuxSession& pane, std::string_view text, const std::function<void()>& key) {
    const auto start = Clock::now();
    key();
    wait_for_text(pane, text, 10s, FAST_POLL);
    return seconds_since(start) * 1e3;
}

}  // namespace

int main() try {
    tavik::testing::TempDir logs;
    tavik::standin::StandinProcess standin;
    AssistantHome home(start_standin(standin, logs.path()));
    write_full_history(home.path() / ".local/state/tavik-assistant/history");
    auto pane = open_assistant(home);
    wait_for_text(*pane, READY_TEXT, 10s, SCREEN_POLL);
    pane_process(*pane, TAVIK_BINARY);
    std::this_thread::sleep_for(SETTLE);

    std::vector<double> recall;
    for (std::size_t up = 1; up <= KEYS; ++up) {
        recall.push_back(
            ms_until(*pane, history_mark(FULL_HISTORY - up), [&] { pane->send_keys({"Up"}); }));
    }
    pane->send_keys({"Escape"});
    wait_for_text(*pane, READY_TEXT, 10s, SCREEN_POLL);

    // Each key makes the input's text longer: what is waited for is that key's
    // own echo.
    std::vector<double> typed;
    std::string shown;
    for (std::size_t key = 0; key < KEYS; ++key) {
        const std::string c(1, static_cast<char>('a' + key % 26));
        shown += c;
        typed.push_back(ms_until(*pane, "> " + shown, [&] { pane->type(c); }));
    }

    const double ours = median(recall);
    const double floor = median(typed);
    print_figure(NAME, ours, "ms");
    print_figure(std::string(NAME) + ".typed_key", floor, "ms");
    print_ratio(NAME, ours, floor);
    std::fprintf(stderr, "(%zu entries, median of %zu keys each)\n", FULL_HISTORY, KEYS);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", NAME, error.what());
    return 1;
}
