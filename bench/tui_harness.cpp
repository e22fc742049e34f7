/*
 * Runs a program in a tmux pane, watches the captured screen for an expected text and reports what
 * that took in time, CPU and memory. Panes come from open_pane, and wait_for_text decides when a
 * measurement ends, so times are only as fine as its polling interval. submit_to_assistant
 * measures a line typed into a fresh assistant, while time_in_pane and curl_chat_seconds supply
 * the floors it is compared with. compare_with_floor alternates the two and prints medians.
 * Figures go to standard output, per-run detail to standard error, and failures are thrown as
 * exceptions.
 */
#include "tui_harness.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace tavik::bench {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string start_standin(standin::StandinProcess& standin, const std::filesystem::path& log_dir,
                          std::vector<std::string> args) {
    // The log option goes after the caller's own arguments, which keep their order.
    args.insert(args.end(), {"--log", (log_dir / "standin.log").string()});
    standin.start(args);
    // An empty base URL is the only sign of a failed start checked here, so the service's error
    // output goes into the exception.
    if (standin.base_url.empty())
        throw std::runtime_error("the stand-in service did not start: " +
                                 standin.process.stderr_text());
    return standin.base_url + "/v1";
}

// dir_ is a member and therefore exists before this body runs. The configuration is in place once
// the constructor returns, before an assistant can be opened on this home.
AssistantHome::AssistantHome(const std::string& openai_base_url) {
    testing::write_openai_config(dir_.path(), openai_base_url);
}

std::unique_ptr<TmuxSession> open_pane(const std::vector<std::string>& command,
                                       const std::filesystem::path& home) {
    TmuxSession::Options options;
    options.width = PANE_WIDTH;
    options.height = PANE_HEIGHT;
    options.term = "xterm-256color";
    options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()}, {"LANG", "C.UTF-8"}};
    return std::make_unique<TmuxSession>(command, options);
}

std::unique_ptr<TmuxSession> open_assistant(const AssistantHome& home) {
    return open_pane({"exec", TAVIK_BINARY}, home.path());
}

// The initialisers rely on the declaration order in the class: dir_ must exist before fifo_ is
// built from it. The fifo is made here, ahead of any pane, so that the shell finds it when it
// opens its input.
HeldCommand::HeldCommand(const std::string& script) : fifo_(dir_ / "go"), script_(script) {
    if (mkfifo(fifo_.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the start signal " + fifo_.string());
}

// The redirection blocks the shell until fire() opens the fifo for writing. A script that itself
// begins with exec replaces the shell, so the pane's pid becomes that program's and the trailing
// sleep is not reached.
std::vector<std::string> HeldCommand::argv() const {
    // The fifo's path is ours (a temp dir), the script the benchmark's own.
    // The pane outlives the script: tmux writes over the last line of a
    // pane that died.
    return {"exec", "/bin/sh", "-c",
            "read go < '" + fifo_.string() + "' && " + script_ + "; exec sleep 3600"};
}

// The temporary stream is closed at the end of the statement, which flushes the line to the shell.
// The newline matters: without it `read` reports failure at end of file and && skips the script.
// Call it once per pane, since a second call would block with no reader left.
void HeldCommand::fire() {
    // Opening blocks until the pane's shell has opened the other end.
    std::ofstream(fifo_) << "go\n";
}

void wait_for_text(TmuxSession& pane, std::string_view text, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds interval) {
    const auto deadline = Clock::now() + timeout;
    // The screen is captured before the deadline is looked at, so even a zero timeout gets one
    // try, and text found by a late capture still counts. A text that is already visible ends the
    // wait at once.
    for (std::string screen = pane.capture(); screen.find(text) == std::string::npos;
         screen = pane.capture()) {
        if (Clock::now() > deadline) {
            throw std::runtime_error("\"" + std::string(text) + "\" did not appear within " +
                                     std::to_string(timeout.count()) + " ms; the screen:\n" +
                                     screen);
        }
        std::this_thread::sleep_for(interval);
    }
}

int pane_process(TmuxSession& pane, const std::filesystem::path& expected_binary) {
    // Output that is not a number becomes pid 0, which has no /proc entry, so the link below
    // cannot be read and the check throws.
    const int pid = std::atoi(pane.tmux({"display-message", "-p", "#{pane_pid}"}).out.c_str());
    std::error_code error;
    const auto running =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    // The kernel's link holds a resolved path, so the expected one is resolved too before
    // comparing. Call this once the program has drawn something: earlier, the pane may still be
    // running the shell that will exec it.
    if (error || running != std::filesystem::canonical(expected_binary))
        throw std::runtime_error("the pane runs " + running.string() + ", not " +
                                 expected_binary.string());
    return pid;
}

double cpu_seconds(int pid) {
    std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold spaces and parentheses: count fields after
    // its closing parenthesis. utime and stime are fields 14 and 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    long user = 0;
    long system = 0;
    fields >> user >> system;
    // Both values are clock ticks. At 100 ticks per second, 250 user and 50 system ticks give 3.0
    // s, and differences below 0.01 s cannot be seen.
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

double memory_mb(int pid, std::string_view field) {
    std::istringstream status(testing::read_text("/proc/" + std::to_string(pid) + "/status"));
    // The colon makes the whole field name match, not just its beginning. A line "VmHWM: 204800
    // kB" gives 200 MB.
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0)
            return std::atof(line.c_str() + prefix.size()) / 1024.0;  // kB
    }
    throw std::runtime_error("no " + prefix + " line for process " + std::to_string(pid));
}

// Each call starts a new assistant, so the peak memory belongs to this submission and its start-up
// alone. `end_text` must not be on the screen before Enter, or the wait would end immediately.
Submission submit_to_assistant(const AssistantHome& home, std::string_view line,
                               std::string_view end_text, std::chrono::seconds timeout) {
    auto pane = open_assistant(home);
    wait_for_text(*pane, READY_TEXT, std::chrono::seconds(10), std::chrono::milliseconds(20));
    const int pid = pane_process(*pane, TAVIK_BINARY);
    // Typed before the clock and the CPU counter are read, so that the measured span begins at the
    // Enter key.
    pane->type(line);
    Submission figures;
    const double cpu_before = cpu_seconds(pid);
    const auto start = Clock::now();
    pane->send_keys({"Enter"});
    wait_for_text(*pane, end_text, timeout, SCREEN_POLL);
    figures.seconds = seconds_since(start);
    figures.cpu_seconds = cpu_seconds(pid) - cpu_before;
    figures.peak_rss_mb = memory_mb(pid, "VmHWM");
    return figures;
}

double time_in_pane(const std::string& script, std::string_view end_text,
                    std::chrono::seconds timeout, std::chrono::milliseconds poll_interval) {
    // Declared before the pane and so destroyed after it: the fifo and the home directory outlast
    // the session that uses them.
    HeldCommand command(script);
    testing::TempDir home;
    auto pane = open_pane(command.argv(), home.path());
    const auto start = Clock::now();
    command.fire();
    wait_for_text(*pane, end_text, timeout, poll_interval);
    return seconds_since(start);
}

namespace {

// The text depends on the index alone, so every run gets the same answer. Index 13 gives 13 * 7919
// = 102947, cut to 2947 MB, and index 250 gives 50% used and 250 GB free.
std::string section(int index) {
    const std::string n = std::to_string(index);
    return "## Section " + n + ": disk usage on host-" + n +
           "\n\n"
           "The service on **host-" +
           n + "** wrote `" + std::to_string(index * 7919 % 100000) +
           "` MB of logs today; *rotate* them before the partition fills up and keep the "
           "last [seven archives](https://example.invalid/hosts/" +
           n +
           ").\n\n"
           "- check the free space with `df -h /var`\n"
           "- list the largest files with `du -ah /var/log | sort -rh | head`\n"
           "  - then compress what is older than a week\n\n"
           "```bash\n"
           "journalctl --vacuum-size=200M   # host-" +
           n +
           "\n"
           "logrotate -f /etc/logrotate.conf\n"
           "```\n\n"
           "| Host | Used | Free |\n"
           "|------|------|------|\n"
           "| host-" +
           n + " | " + std::to_string(index % 100) + "% | " + std::to_string(index % 500) +
           " GB |\n\n"
           "> Checked on host-" +
           n + ".\n\n";
}

}  // namespace

std::string markdown_answer(std::size_t bytes, std::string_view last_line) {
    std::string text;
    // Only whole sections are added, so the size is approximate: it may pass `bytes` by most of a
    // section. Adding 64 on the left, not subtracting it on the right, keeps the unsigned
    // arithmetic from wrapping for small sizes; up to 64 bytes yields just the last line.
    for (int index = 1; text.size() + 64 < bytes; ++index)
        text += section(index);
    return text + std::string(last_line) + "\n";
}

std::string serve_markdown_answer(standin::StandinProcess& standin,
                                  const std::filesystem::path& dir, std::size_t bytes,
                                  std::string_view last_line, std::string_view piece_chars) {
    // Written before the service starts, since its path is passed as an argument.
    testing::write_text(dir / "answer.md", markdown_answer(bytes, last_line));
    return start_standin(
        standin, dir,
        {"--answer-file", (dir / "answer.md").string(), "--piece-chars", std::string(piece_chars)});
}

double curl_chat_seconds(const std::string& chat_url, std::size_t min_bytes) {
    const std::string body =
        nlohmann::json{{"model", "standin-chat"},
                       {"stream", true},
                       {"messages", {{{"role", "user"}, {"content", "show the disk report"}}}}}
            .dump();
    const auto start = Clock::now();
    // The answer itself is discarded and only curl's byte count reaches standard output. The time
    // includes starting the curl process.
    auto result = testing::run_process(
        {"/usr/bin/curl", "-sS", "-N", "-o", "/dev/null", "-w", "%{size_download}", "-H",
         "Content-Type: application/json", "--data-binary", body, chat_url},
        {{"PATH", "/usr/bin:/bin"}});
    const double seconds = seconds_since(start);
    // The leading "0" lets an empty output parse as zero, not throw from stod, so it ends in the
    // error below. The count covers everything downloaded, including the framing around the
    // answer's text.
    if (result.status != 0 || std::stod("0" + result.out) < double(min_bytes))
        throw std::runtime_error("curl read " + result.out + " bytes: " + result.err);
    return seconds;
}

void print_figure(std::string_view name, double value, std::string_view unit) {
    // A string_view need not end in a null byte, so its length is passed along. Flushing makes
    // each figure appear at once even when the output is a pipe.
    std::printf("%.*s: %.3f %.*s\n", int(name.size()), name.data(), value, int(unit.size()),
                unit.data());
    std::fflush(stdout);
}

void print_ratio(std::string_view name, double ours, double floor) {
    // Above 1 means the assistant took longer than the floor.
    std::printf("%.*s.ratio: %.2f\n", int(name.size()), name.data(), ours / floor);
    std::fflush(stdout);
}

Submission compare_with_floor(const std::string& name, int runs,
                              const std::function<Submission()>& submit,
                              const std::string& floor_name, const std::function<double()>& floor) {
    std::vector<double> ours, floors, cpu, peak;
    for (int run = 1; run <= runs; ++run) {
        const Submission submission = submit();
        // Running the floor right after each submission lets slow changes in the machine's load
        // touch both sides alike.
        floors.push_back(floor());
        std::fprintf(stderr, "%s run %d: %.3f s (%s %.3f s), cpu %.2f s, peak rss %.1f MB\n",
                     name.c_str(), run, submission.seconds, floor_name.c_str(), floors.back(),
                     submission.cpu_seconds, submission.peak_rss_mb);
        ours.push_back(submission.seconds);
        cpu.push_back(submission.cpu_seconds);
        peak.push_back(submission.peak_rss_mb);
    }
    print_figure(name, median(ours), "s");
    print_figure(name + "." + floor_name, median(floors), "s");
    // This is the ratio of the medians, not the median of per-run ratios: times 2, 4, 3 against 1,
    // 2, 4 give 3 / 2 = 1.50.
    print_ratio(name, median(ours), median(floors));
    print_figure(name + ".cpu", median(cpu), "s");
    print_figure(name + ".peak_rss", median(peak), "MB");
    // Each median is taken separately, so the three returned values may come from different runs.
    return {median(ours), median(cpu), median(peak)};
}

}  // namespace tavik::bench
