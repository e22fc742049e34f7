#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::testing {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable; restores it at the end.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

// A made-up environment for code that takes a sys::EnvLookup.
std::function<std::optional<std::string>(const char*)> env_of(
    std::map<std::string, std::string> vars);

struct ProcessResult {
    int status = -1;  // exit status, or -signal
    std::string out;
    std::string err;
};

// Runs `argv` with exactly the environment `env` and no standard input,
// waiting for it to end.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          const std::filesystem::path& cwd = {});

// Whether a process of group `pgid` is still running. Zombies count as gone:
// orphans of a killed shell wait for init to reap them, which may take a
// while in a container.
bool process_group_has_live_member(int pgid);
// Polls until no process of group `pgid` runs; false when some still does
// after `timeout`.
bool wait_for_process_group_exit(int pgid, std::chrono::milliseconds timeout);

// Live (not zombie) processes whose command line, arguments joined by
// spaces, contains `needle`.
std::vector<int> live_processes_with(std::string_view needle);
// Polls until no such process runs; false when one still does after `timeout`.
bool wait_for_no_process_with(std::string_view needle, std::chrono::milliseconds timeout);

std::string read_text(const std::filesystem::path& path);
// Every log line the program wrote for the user whose home is `home`.
std::string log_text_of(const std::filesystem::path& home);
void write_text(const std::filesystem::path& path, const std::string& content);
// Like write_text, readable by its owner only: a configuration that holds a
// key, as the program itself writes one.
void write_private_text(const std::filesystem::path& path, const std::string& content);
// The user configuration under `home` that points the assistant at the
// OpenAI-compatible API at `api_base_url` (the stand-in's /v1), logging at
// INFO, in English.
void write_openai_config(const std::filesystem::path& home, const std::string& api_base_url);
// The permission bits of the entry at `path` itself (a link is not followed).
unsigned mode_of(const std::filesystem::path& path);

}  // namespace tavik::testing
