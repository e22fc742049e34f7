// Up in the command input with a full history (1000 entries) until the
// input is drawn again, against the frame the loop draws at most every
// AppLoop::FRAME: a recall must fit well inside one. Two walks: Up through
// the whole history, each key finding the next entry at once, and Up with a
// prefix only the oldest entry has, each key searching all of it. Also the
// cost of loading the history when the assistant starts and of saving it
// after a submission.

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>

#include "app/command_input.hpp"
#include "app/ui/app_loop.hpp"
#include "support/support.hpp"
#include "tool/input_history.hpp"

#include "full_history.hpp"

#include "measure.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ftxui::Event;

constexpr const char* NAME = "history_recall";
constexpr int WIDTH = 160;
constexpr int HEIGHT = 50;
constexpr int SEARCHES = 200;
constexpr int SAVES = 20;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Recall {
    ftxui::Component input;
    ftxui::Component layout;
    ftxui::Screen screen =
        ftxui::Screen::Create(ftxui::Dimension::Fixed(WIDTH), ftxui::Dimension::Fixed(HEIGHT));
    std::string text;

    explicit Recall(const std::filesystem::path& file) {
        input = tavik::app::command_input(
            text, {.history_file = file, .on_submit = [](const std::string&) { return false; }});
        // The assistant's frame around it: the output area above, the footer below.
        layout = ftxui::Renderer(input, [this] {
            return ftxui::vbox(
                {ftxui::text("output") | ftxui::flex,
                 ftxui::hbox({ftxui::text("> "), input->Render() | ftxui::flex}) | ftxui::border,
                 ftxui::text("ctrl+q Quit  ctrl+s Settings")});
        });
        layout->TakeFocus();
    }

    // Milliseconds from the key to the frame's text for the terminal.
    double key_to_frame(const Event& key) {
        const auto start = Clock::now();
        layout->OnEvent(key);
        screen.Clear();
        ftxui::Render(screen, layout->Render());
        const std::size_t drawn = screen.ToString().size();
        const double ms = ms_since(start);
        if (drawn == 0)
            throw std::runtime_error("nothing drawn");
        return ms;
    }
};

void print_figures(const std::string& name, std::vector<double> ms) {
    double worst = 0;
    for (double value : ms)
        worst = std::max(worst, value);
    std::printf("%s: %.4f ms\n", name.c_str(), tavik::bench::median(ms));
    std::printf("%s.max: %.4f ms\n", name.c_str(), worst);
}

}  // namespace

int main() try {
    tavik::testing::TempDir dir;
    const auto file = dir / "history";
    tavik::bench::write_full_history(file);

    auto load_start = Clock::now();
    Recall recall(file);
    const double load_ms = ms_since(load_start);

    std::vector<double> walk;
    for (std::size_t i = 0; i < tavik::bench::FULL_HISTORY; ++i)
        walk.push_back(recall.key_to_frame(Event::ArrowUp));
    if (recall.text != tavik::bench::history_entry(0))
        throw std::runtime_error("the walk did not reach the oldest entry: " + recall.text);

    std::vector<double> search;
    for (int i = 0; i < SEARCHES; ++i) {
        recall.layout->OnEvent(Event::Escape);
        recall.text = tavik::bench::OLDEST_PREFIX;
        search.push_back(recall.key_to_frame(Event::ArrowUp));
    }
    if (recall.text != tavik::bench::history_entry(0))
        throw std::runtime_error("the search did not find the oldest entry: " + recall.text);

    // What Enter adds to a submission: the whole file written anew, safely.
    std::vector<double> save;
    tavik::tool::InputHistory history(file);
    for (int i = 0; i < SAVES; ++i) {
        const auto start = Clock::now();
        history.add("df -h /var/" + std::to_string(i));
        save.push_back(ms_since(start));
    }

    const double frame_ms =
        std::chrono::duration<double, std::milli>(tavik::app::ui::AppLoop::FRAME).count();
    print_figures(NAME, walk);
    print_figures(std::string(NAME) + ".search", search);
    std::printf("%s.load: %.4f ms\n", NAME, load_ms);
    std::printf("%s.save: %.4f ms\n", NAME, tavik::bench::median(save));
    std::printf("%s.frame: %.1f ms\n", NAME, frame_ms);
    double worst = 0;
    for (const auto* values : {&walk, &search})
        for (double value : *values)
            worst = std::max(worst, value);
    std::printf("%s.max_per_frame: %.3f\n", NAME, worst / frame_ms);
    std::fprintf(stderr, "(%zu entries, %dx%d frame, %d searches)\n", tavik::bench::FULL_HISTORY,
                 WIDTH, HEIGHT, SEARCHES);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", NAME, error.what());
    return 1;
}
