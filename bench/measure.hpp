#pragma once

// What the benchmarks measure with: CPU time of this thread or of a child,
// the baseline `curl -N` reading the same stream, and the median of runs.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tavik::bench {

inline double seconds(const rusage& usage) {
    auto value = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return value(usage.ru_utime) + value(usage.ru_stime);
}

inline double thread_cpu() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return seconds(usage);
}

// CPU seconds of `curl -N -s` reading `url` into /dev/null (`method` GET or POST).
inline double curl_cpu(const std::string& url, const char* method = "GET") {
    pid_t child = fork();
    if (child == 0) {
        execlp("curl", "curl", "-N", "-s", "-X", method, "-o", "/dev/null", url.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed with status %d\n", status);
        std::exit(1);
    }
    return seconds(usage);
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace tavik::bench
