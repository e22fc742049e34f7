// Wall time for the command processor to deliver every line of a command
// with a lot of output, against the same command writing to /dev/null
// through the same shell, and the peak memory of this process meanwhile.

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "runtime/event_loop.hpp"
#include "tool/command_processor.hpp"

#include "measure.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int LINES = 2'000'000;
constexpr int RUNS = 5;
const std::string COMMAND = "seq 1 " + std::to_string(LINES);

// The command succeeds, so the model is never consulted.
class NoChat : public tavik::backend::LLMClientBase {
  public:
    tavik::backend::AnswerStream get_llm_response(std::string) override {
        std::fprintf(stderr, "the model was asked: the command failed\n");
        std::exit(1);
    }
    asio::awaitable<void> interrupt() override { co_return; }
    asio::awaitable<std::vector<tavik::backend::ModelInfo>> get_available_models() override {
        co_return std::vector<tavik::backend::ModelInfo>{};
    }
    void reset_conversation() override {}
    asio::awaitable<void> close() override { co_return; }
};

// Lines delivered: output pieces may carry several lines each.
double processor_run(std::size_t& lines) {
    asio::io_context io;
    NoChat chat;
    auto started = Clock::now();
    lines = tavik::runtime::run_until_complete(io, [&]() -> asio::awaitable<std::size_t> {
        auto stream = tavik::tool::process_command(io.get_executor(), COMMAND, chat);
        std::size_t count = 0;
        while (auto piece = co_await stream.next()) {
            if (const auto* output = std::get_if<tavik::backend::CommandOutput>(&*piece))
                count += std::count(output->text.begin(), output->text.end(), '\n');
        }
        co_return count;
    }());
    return std::chrono::duration<double>(Clock::now() - started).count();
}

double shell_run() {
    const std::string line = COMMAND + " > /dev/null";
    auto started = Clock::now();
    tavik::bench::run_child({"/bin/sh", "-c", line});
    return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main() {
    // The processor logs what it runs; keep that out of the user's log directory.
    char home[] = "/tmp/command_seq.XXXXXX";
    if (!mkdtemp(home) || setenv("HOME", home, 1) != 0) {
        std::perror("private HOME");
        return 1;
    }
    std::vector<double> ours;
    std::vector<double> theirs;
    std::size_t lines = 0;
    for (int run = 0; run < RUNS; ++run) {
        ours.push_back(processor_run(lines));
        theirs.push_back(shell_run());
        if (lines != LINES + 1) {  // every line, and the summary's leading break
            std::fprintf(stderr, "expected %d lines, got %zu\n", LINES + 1, lines);
            return 1;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double x = tavik::bench::median(ours);
    double y = tavik::bench::median(theirs);
    std::printf("command_seq: %.4f s\n", x);
    std::printf("command_seq.shell: %.4f s\n", y);
    std::printf("command_seq.ratio: %.2f\n", x / y);
    std::printf("command_seq.peak_rss: %ld MB\n", usage.ru_maxrss / 1024);
    std::fprintf(stderr, "(%zu lines per run, median of %d runs)\n", lines, RUNS);
    std::filesystem::remove_all(home);
    return 0;
}
