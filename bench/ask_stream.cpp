// `tavik-assistant ask` answering 100 KB of Markdown streamed by the
// loopback stand-in in 4-character pieces: into a file from start to exit
// (time, CPU, peak RSS) against `curl -N` reading the same stream into a
// file, and into a tmux pane against `cat` of the same Markdown, against
// `cat` of the rendered answer itself, and against the stream's own time.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "measure.hpp"
#include "tui_harness.hpp"

namespace {

using namespace tavik::bench;
using namespace std::chrono_literals;

constexpr const char* NAME = "ask_stream";
constexpr std::size_t ANSWER_BYTES = 100 * 1024;
constexpr const char* PIECE_CHARS = "4";
constexpr const char* LAST_LINE = MARKDOWN_LAST_LINE;
constexpr const char* QUESTION = "show the disk report";
constexpr int RUNS = 7;

struct ChildRun {
    double seconds = 0;
    double cpu_seconds = 0;
    double peak_rss_mb = 0;
};

// Runs `argv` with `env`, its standard output into `output`, to its end.
ChildRun run_into_file(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::filesystem::path& output) {
    std::vector<char*> args, envp;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (const auto& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const auto start = Clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        throw std::runtime_error(argv[0] + " could not be started");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    ChildRun run{seconds_since(start), seconds(usage), double(usage.ru_maxrss) / 1024.0};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed with status " + std::to_string(status));
    return run;
}

std::vector<std::string> curl_argv(const std::string& chat_url) {
    const std::string body =
        nlohmann::json{{"model", "standin-chat"},
                       {"stream", true},
                       {"messages", {{{"role", "user"}, {"content", QUESTION}}}}}
            .dump();
    return {"/usr/bin/curl", "-sS", "-N",    "--fail", "-H", "Content-Type: application/json",
            "--data-binary", body,  chat_url};
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Runs `ask_script` on a terminal of the pane's size (script(1) gives it
// one) and keeps what it writes there in `output`; returns its path.
std::string rendered_answer(const std::string& ask_script, const std::filesystem::path& output) {
    const std::string size =
        "stty cols " + std::to_string(PANE_WIDTH) + " rows " + std::to_string(PANE_HEIGHT) + "; ";
    const auto result = tavik::testing::run_process(
        {"/usr/bin/script", "-q", "-e", "-c", size + ask_script, "/dev/null"},
        {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TERM", "xterm-256color"}});
    if (result.status != 0 || result.out.find(LAST_LINE) == std::string::npos)
        throw std::runtime_error("the rendered answer could not be caught: " + result.err);
    tavik::testing::write_text(output, result.out);
    return output.string();
}

}  // namespace

int main() try {
    tavik::testing::TempDir files;
    tavik::standin::StandinProcess standin;
    const std::string api =
        serve_markdown_answer(standin, files.path(), ANSWER_BYTES, LAST_LINE, PIECE_CHARS);
    AssistantHome home(api);
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
                                          "LANG=C.UTF-8"};

    std::vector<double> ask_s, curl_s, ask_cpu, curl_cpu, peak;
    for (int run = 1; run <= RUNS; ++run) {
        const ChildRun ask = run_into_file({TAVIK_BINARY, "ask", QUESTION}, env, files / "ask.out");
        const ChildRun curl =
            run_into_file(curl_argv(api + "/chat/completions"), env, files / "curl.out");
        std::fprintf(stderr, "%s run %d: %.3f s cpu %.3f s rss %.1f MB (curl %.3f s cpu %.3f s)\n",
                     NAME, run, ask.seconds, ask.cpu_seconds, ask.peak_rss_mb, curl.seconds,
                     curl.cpu_seconds);
        ask_s.push_back(ask.seconds);
        curl_s.push_back(curl.seconds);
        ask_cpu.push_back(ask.cpu_seconds);
        curl_cpu.push_back(curl.cpu_seconds);
        peak.push_back(ask.peak_rss_mb);
    }
    const std::string file = std::string(NAME) + ".file";
    print_figure(file, median(ask_s), "s");
    print_figure(file + ".curl", median(curl_s), "s");
    // The target: at most 1.2 times curl plus 10 ms.
    print_figure(file + ".budget", 1.2 * median(curl_s) + 0.010, "s");
    print_ratio(file, median(ask_s), median(curl_s));
    print_figure(file + ".cpu", median(ask_cpu), "s");
    print_figure(file + ".curl_cpu", median(curl_cpu), "s");
    print_ratio(file + ".cpu", median(ask_cpu), median(curl_cpu));
    print_figure(file + ".peak_rss", median(peak), "MB");

    const std::string ask_script = "HOME=" + quoted(home.path().string()) + " " +
                                   quoted(TAVIK_BINARY) + " ask " + quoted(QUESTION);
    const std::string cat_script = "cat " + quoted((files / "answer.md").string());
    // What the rendered answer costs the terminal by itself: the bytes the
    // assistant writes to a terminal of the pane's size, caught once, then
    // shown with `cat`.
    const std::string rendered = rendered_answer(ask_script, files / "rendered.out");
    const std::string rendered_script = "cat " + quoted(rendered);
    std::vector<double> pane_ask, pane_cat, pane_rendered;
    // `cat` shows the answer within a few milliseconds: a coarser poll
    // would measure the poll.
    for (int run = 1; run <= 3; ++run) {
        pane_ask.push_back(time_in_pane(ask_script, LAST_LINE, 60s, 2ms));
        pane_cat.push_back(time_in_pane(cat_script, LAST_LINE, 60s, 2ms));
        pane_rendered.push_back(time_in_pane(rendered_script, LAST_LINE, 60s, 2ms));
        std::fprintf(stderr, "%s pane run %d: %.3f s (cat %.3f s, rendered %.3f s)\n", NAME, run,
                     pane_ask.back(), pane_cat.back(), pane_rendered.back());
    }
    const std::string pane = std::string(NAME) + ".pane";
    print_figure(pane, median(pane_ask), "s");
    print_figure(pane + ".cat", median(pane_cat), "s");
    print_ratio(pane, median(pane_ask), median(pane_cat));
    print_figure(pane + ".rendered_cat", median(pane_rendered), "s");
    print_ratio(pane + ".rendered", median(pane_ask), median(pane_rendered));
    // `cat` reads a file; the answer cannot reach the pane faster than the
    // stream it comes in, which this ratio shows.
    print_ratio(pane + ".stream", median(pane_ask), median(curl_s));
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", NAME, error.what());
    return 1;
}
