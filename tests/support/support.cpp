/*
 * Gives tests controlled surroundings: temporary directories, environment variables that are put
 * back, child processes with captured output, and small file helpers. Process checks read /proc
 * directly, and the two waiting functions repeat such a check until it passes or a deadline goes
 * by. One static object at the end moves HOME into a temporary directory for the whole test
 * binary. A child started by run_process sees that HOME only if the caller puts it in the map it
 * passes.
 */
#include "support/support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavik::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and path_ can be
    // set only after the call.
    std::string pattern = (fs::temp_directory_path() / "tavik-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // This runs before the iterator steps into the entry, so a directory without owner rights
        // can be listed by the time the walk descends.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // Errors go to ec, because an exception leaving a destructor would end the test program.
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied at once, since setenv or unsetenv below may invalidate the pointer
    // from getenv. A variable that was not set leaves saved_ empty, so the destructor unsets it
    // instead of setting it to an empty text.
    if (const char* old = std::getenv(name_.c_str()))
        saved_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const fs::path& cwd) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the new program; the copies dup2 makes
    // on 1 and 2 lose the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env)
        env_strings.push_back(k + "=" + v);
    // These arrays only borrow their characters. env_strings is complete before its pointers are
    // taken, because growing it later could move the strings.
    std::vector<char*> c_argv, c_env;
    for (const auto& a : argv)
        c_argv.push_back(const_cast<char*>(a.c_str()));
    c_argv.push_back(nullptr);
    for (auto& e : env_strings)
        c_env.push_back(e.data());
    c_env.push_back(nullptr);

    pid_t pid = ::fork();
    // The child makes only plain system calls, as everything that allocates was prepared before
    // the fork. execve does not search PATH, so argv[0] must be a path. Status 126 means the
    // directory change failed, 127 that the program could not be started.
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execve(c_argv[0], c_argv.data(), c_env.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // With the parent's write ends closed, a pipe reports its end once the child and any
    // descendants that inherited it have closed theirs. A background process that keeps the output
    // open therefore delays the return.
    ProcessResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    // Both pipes are drained together; reading one to its end first could block for good while the
    // child waits for room in the other.
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished pipe no longer wakes the loop.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit with 3 gives 3; a death by SIGKILL gives -9.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

bool process_group_has_live_member(int pgid) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text))
            continue;
        // pid (comm) state ppid pgrp ...; comm may hold spaces.
        std::istringstream fields(text.substr(text.rfind(')') + 1));
        char state = 0;
        int ppid = 0, group = 0;
        // For "12 (a b) S 1 12 ..." the text after the last parenthesis yields state S, parent 1
        // and group 12.
        if (fields >> state >> ppid >> group && group == pgid && state != 'Z')
            return true;
    }
    return false;
}

bool wait_for_process_group_exit(int pgid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The check comes before the deadline test, so even a zero timeout looks once.
    while (process_group_has_live_member(pgid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

namespace {

// The state letter of /proc/<pid>/stat, 0 when the process is gone.
char process_state(const fs::path& proc_dir) {
    std::ifstream stat(proc_dir / "stat");
    std::string text;
    if (!std::getline(stat, text))
        return 0;
    // In "7 (sh) S 1" the parenthesis is at index 5 and the state at 7. Searching from the right
    // copes with a name that holds parentheses itself.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

}  // namespace

std::vector<int> live_processes_with(std::string_view needle) {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are process ids. This also skips /proc/self, which would list the
        // caller twice.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The kernel separates arguments with NUL bytes, so "sleep", "60" becomes "sleep 60 "
        // below. A process that has just ended reads as empty text.
        std::string cmdline = read_text(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        // Read after the command line, so a process that went away in between gives 0 and is not
        // counted.
        const char state = process_state(entry.path());
        if (cmdline.find(needle) != std::string::npos && state != 0 && state != 'Z')
            found.push_back(std::stoi(name));
    }
    return found;
}

bool wait_for_no_process_with(std::string_view needle, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!live_processes_with(needle).empty()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::function<std::optional<std::string>(const char*)> env_of(
    std::map<std::string, std::string> vars) {
    // The returned function owns the map. A variable present with an empty value gives an empty
    // text, not nullopt.
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened adds nothing, so the result is empty and no error is raised.
    ss << in.rdbuf();
    return ss.str();
}

std::string log_text_of(const fs::path& home) {
    std::string text;
    std::error_code ec;
    // A missing log directory gives an empty text. Files come in no particular order, so don't
    // rely on the order of lines across files.
    for (const auto& entry : fs::directory_iterator(home / ".cache/tavik-assistant/logs", ec))
        text += read_text(entry.path());
    return text;
}

unsigned mode_of(const fs::path& path) {
    // Zeroed first, so a path that lstat cannot read gives mode 0.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

void write_text(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is in the file
    // before the function returns.
    std::ofstream(path, std::ios::binary) << content;
}

void write_private_text(const fs::path& path, const std::string& content) {
    write_text(path, content);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

void write_openai_config(const fs::path& home, const std::string& api_base_url) {
    // The address goes into the JSON as it is, so it must not contain characters that need
    // escaping.
    write_text(home / ".config/tavik-assistant/config.json",
               R"({"backend": "openai", "openai": {"base_url": ")" + api_base_url +
                   R"(", "model": "standin-chat", "api_key": ""}, )"
                   R"("log_level": "INFO", "locale": "en_US"})");
}

}  // namespace tavik::testing

namespace tavik::testing {
namespace {

// Every test binary runs with HOME in a fresh temporary directory, so nothing
// a test does (configuration, log files) lands in the real home directory.
struct IsolatedHome {
    TempDir dir;
    IsolatedHome() { ::setenv("HOME", dir.path().c_str(), 1); }
};
// Constructed before main, but in no fixed order against static objects of other source files, so
// those must not count on the new HOME. The directory is removed at normal exit.
const IsolatedHome isolated_home;

}  // namespace
}  // namespace tavik::testing
