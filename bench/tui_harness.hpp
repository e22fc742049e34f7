#pragma once

// What the end-to-end benchmarks of the full-screen assistant share: the
// assistant in a private tmux server of a fixed size with an isolated home,
// a precise start signal, screen polling, and the figures the kernel keeps
// about a process.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/support.hpp"
#include "support/tmux.hpp"
#include "unit/standin/standin_process.hpp"

#include "measure.hpp"

namespace tavik::bench {

using Clock = std::chrono::steady_clock;
using testing::TmuxSession;

inline constexpr int PANE_WIDTH = 160;
inline constexpr int PANE_HEIGHT = 50;
// Often enough to time runs of a second or more; each capture costs the
// machine a tmux client, so not more often.
inline constexpr std::chrono::milliseconds SCREEN_POLL{20};
// The input's placeholder: on screen from the first frame on.
inline constexpr std::string_view READY_TEXT = "Enter command or question...";

double seconds_since(Clock::time_point start);

// Starts the stand-in service with `args` and its request log in `log_dir`;
// returns the base URL of its OpenAI-compatible API. Throws when it does not
// start.
std::string start_standin(standin::StandinProcess& standin, const std::filesystem::path& log_dir,
                          std::vector<std::string> args = {});

// A home directory whose configuration points the assistant at the
// OpenAI-compatible API at `openai_base_url`, in English.
class AssistantHome {
  public:
    explicit AssistantHome(const std::string& openai_base_url);
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    testing::TempDir dir_;
};

// `command` in a fresh pane of PANE_WIDTH x PANE_HEIGHT with HOME at `home`.
std::unique_ptr<TmuxSession> open_pane(const std::vector<std::string>& command,
                                       const std::filesystem::path& home);

// The assistant in a fresh pane, started in place of the pane's shell so
// that the pane's pid is the assistant's.
std::unique_ptr<TmuxSession> open_assistant(const AssistantHome& home);

// A shell command held back until fire(): its pane and process already
// exist, so the time from fire() on is the command's own.
class HeldCommand {
  public:
    // `script` runs in /bin/sh once fired.
    explicit HeldCommand(const std::string& script);
    // The argv to run in a pane.
    std::vector<std::string> argv() const;
    void fire();

  private:
    testing::TempDir dir_;
    std::filesystem::path fifo_;
    std::string script_;
};

// Polls the pane's visible text every `interval` until `text` is on it;
// throws std::runtime_error with the last screen after `timeout`.
void wait_for_text(TmuxSession& pane, std::string_view text, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds interval);

// The process running in the pane; throws when it is not
// `expected_binary`, since every figure would then be another program's.
int pane_process(TmuxSession& pane, const std::filesystem::path& expected_binary);

// User plus system time the process has used so far.
double cpu_seconds(int pid);
// A "Vm..." line of /proc/PID/status ("VmHWM", "VmRSS"), in MB.
double memory_mb(int pid, std::string_view field);

// What one line submitted to the assistant cost, from its Enter key until
// `end_text` was on the screen.
struct Submission {
    double seconds = 0;
    double cpu_seconds = 0;  // the assistant's own, meanwhile
    double peak_rss_mb = 0;  // the assistant's, since it started
};
// Throws std::runtime_error when `end_text` is not seen within `timeout`.
Submission submit_to_assistant(const AssistantHome& home, std::string_view line,
                               std::string_view end_text, std::chrono::seconds timeout);

// Seconds from firing `script` in a fresh pane until `end_text` is on the
// screen; throws when it is not seen within `timeout`.
double time_in_pane(const std::string& script, std::string_view end_text,
                    std::chrono::seconds timeout, std::chrono::milliseconds poll_interval);

// An operations answer in Markdown of about `bytes`, with everything the
// Markdown view lays out (headings, emphasis, inline code, links, nested
// lists, fenced code, tables, quotes), ending in the line `last_line`.
std::string markdown_answer(std::size_t bytes, std::string_view last_line);
// The last line the stream benchmarks give their answer, to wait for.
inline constexpr const char* MARKDOWN_LAST_LINE = "End of the benchmark answer.";
// Starts `standin` serving markdown_answer(bytes, last_line), kept in
// `dir`/answer.md, streamed in pieces of `piece_chars` characters; returns
// its OpenAI-compatible API's base URL.
std::string serve_markdown_answer(standin::StandinProcess& standin,
                                  const std::filesystem::path& dir, std::size_t bytes,
                                  std::string_view last_line, std::string_view piece_chars);
// Seconds `curl -N` takes to read the streamed answer of the
// OpenAI-compatible `chat_url`; throws when it read less than `min_bytes`.
double curl_chat_seconds(const std::string& chat_url, std::size_t min_bytes);

// Prints a figure in the benchmarks' "NAME: VALUE UNIT" form.
void print_figure(std::string_view name, double value, std::string_view unit);
// Prints "NAME.ratio: X".
void print_ratio(std::string_view name, double ours, double floor);

// Alternates `submit` and `floor` (seconds) `runs` times, each run's
// figures on standard error, then prints the medians: NAME (seconds),
// NAME.<floor_name>, NAME.ratio, NAME.cpu and NAME.peak_rss; returns them.
Submission compare_with_floor(const std::string& name, int runs,
                              const std::function<Submission()>& submit,
                              const std::string& floor_name, const std::function<double()>& floor);

}  // namespace tavik::bench
