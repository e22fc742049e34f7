#pragma once

// What the benchmarks measure with: CPU time of this thread or of a child,
// the baseline `curl -N` reading the same stream, and the median of runs.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tavik::bench {

inline double seconds(const rusage& usage) {
    auto value = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return value(usage.ru_utime) + value(usage.ru_stime);
}

// CPU time of the calling thread, to the nanosecond (the usage counters of
// getrusage() move in scheduler ticks of several milliseconds).
inline double thread_cpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs `argv` to its end and returns its CPU seconds (precise for a
// reaped child, unlike a thread's own usage counters); exits the benchmark
// when it cannot start or fails. Spawned, not forked: after a fork every page
// this process writes next costs a copy-on-write fault, which would be
// charged to whatever the benchmark measures next.
inline double run_child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "%s could not be started\n", args[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed with status %d\n", args[0], status);
        std::exit(1);
    }
    return seconds(usage);
}

// CPU seconds of `curl -N -s` reading `url` into /dev/null; with a
// `post_body`, a POST of that JSON. An answer of 400 or above ends the
// benchmark (--fail): a refused request would measure curl starting up.
inline double curl_cpu(const std::string& url, const std::string* post_body = nullptr) {
    std::vector<std::string> argv = {"curl", "-N", "-s", "--fail", "-o", "/dev/null"};
    if (post_body != nullptr)
        argv.insert(argv.end(),
                    {"-H", "Content-Type: application/json", "--data-binary", *post_body});
    argv.push_back(url);
    return run_child(argv);
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace tavik::bench
