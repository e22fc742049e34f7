// Cost of drawing one frame of the output area with a long conversation
// behind it, against the same frame with an empty output area: a frame
// should cost what it shows, not what scrolled away.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>

#include "app/ui/markdown/output_view.hpp"

#include "measure.hpp"

namespace {

using tavik::app::ui::markdown::OutputView;

constexpr int WIDTH = 200;
constexpr int HEIGHT = 50;
constexpr size_t HISTORY_BYTES = 5 * 1024 * 1024;
constexpr int FRAMES = 300;
constexpr int RUNS = 7;

const std::string ANSWER = R"(## Disk usage on the host

The root filesystem is **87% full**. The largest directories are below; `/var/log`
grows fastest, so rotating the logs is the quickest win. See [the guide](https://example.org/logs).

1. Check the journal size:
   - `journalctl --disk-usage`
   - vacuum anything older than two weeks
2. Compress old application logs.

```bash
# keep two weeks of journal
sudo journalctl --vacuum-time=2weeks
du -sh /var/log/* | sort -h | tail -n 5
```

| Directory | Size | Change |
|-----------|-----:|-------:|
| /var/log  | 12G  | +3.1G  |
| /home     | 40G  | +0.2G  |
| /opt      | 7.5G | 0      |

> 中文说明：日志目录增长最快，建议先清理日志。

---
)";

const std::string COMMAND_OUTPUT = R"(Filesystem      Size  Used Avail Use% Mounted on
/dev/sda1        98G   85G  8.6G  91% /
tmpfs           3.9G     0  3.9G   0% /dev/shm
/dev/sdb1       492G  301G  166G  65% /data
12G	/var/log/journal
1.3G	/var/log/nginx
870M	/var/log/app
)";

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Fills the view with whole turns of three items each. The size counts source text, not rendered
// cells, and is tested before each turn, so the total passes HISTORY_BYTES by less than one turn.
// The turn number keeps the questions distinct.
void fill_history(OutputView& view) {
    size_t bytes = 0;
    for (int turn = 0; bytes < HISTORY_BYTES; ++turn) {
        std::string question = "> check the disks, turn " + std::to_string(turn);
        view.add_text(question);
        view.add_text(COMMAND_OUTPUT);
        view.add_markdown(ANSWER);
        bytes += question.size() + COMMAND_OUTPUT.size() + ANSWER.size();
    }
}

// Seconds per frame: lay out what is visible, draw it, and turn the screen
// into the text the terminal gets.
double frame_seconds(OutputView& view) {
    // One screen serves all the frames, so its allocation stays outside the timed loop.
    auto screen =
        ftxui::Screen::Create(ftxui::Dimension::Fixed(WIDTH), ftxui::Dimension::Fixed(HEIGHT));
    // Adding up the text sizes and testing the sum afterwards keeps the result of each ToString()
    // in use.
    size_t sink = 0;
    double before = thread_cpu_seconds();
    for (int frame = 0; frame < FRAMES; ++frame) {
        // The screen still holds the previous frame's cells, which would otherwise show wherever
        // the new frame draws nothing.
        screen.Clear();
        ftxui::Render(screen, view.render(WIDTH, HEIGHT));
        sink += screen.ToString().size();
    }
    // The mean over the batch: 0.6 s of CPU for 300 frames gives 0.002 s a frame, printed by
    // main() as 2.0000 ms.
    double seconds = (thread_cpu_seconds() - before) / FRAMES;
    if (sink == 0)
        std::fprintf(stderr, "nothing drawn\n");
    return seconds;
}

}  // namespace

int main() {
    OutputView history;
    fill_history(history);
    OutputView empty;
    std::vector<double> full_runs;
    std::vector<double> empty_runs;
    // Both views live through all runs, so whatever a view keeps between renders carries over.
    // Extra work in a first render falls into run 0 alone, and the median, the fourth of seven
    // sorted values, leaves such an outlier out.
    for (int run = 0; run < RUNS; ++run) {
        full_runs.push_back(frame_seconds(history));
        empty_runs.push_back(frame_seconds(empty));
    }
    double x = tavik::bench::median(full_runs);
    double y = tavik::bench::median(empty_runs);
    std::printf("tui_frame_history: %.4f ms\n", x * 1e3);
    std::printf("tui_frame_history.empty: %.4f ms\n", y * 1e3);
    // A ratio near 1 means the history adds almost nothing to a frame.
    std::printf("tui_frame_history.ratio: %.2f\n", x / y);
    std::fprintf(stderr, "(%zu items, %dx%d frame, median of %d runs of %d frames)\n",
                 history.size(), WIDTH, HEIGHT, RUNS, FRAMES);
    return 0;
}
