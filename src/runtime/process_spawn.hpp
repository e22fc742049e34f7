#pragma once

// Starts a child whose output we capture, the way a shell starts a command:
// posix_spawn, which shares our memory until the exec instead of copying
// its mappings. A fork would copy the page tables of this whole program and
// leave every page it writes next to a copy-on-write fault, a cost paid
// before the child's first line and again while its output is read.
//
// The child gets what ChildProcess promises (see process.hpp): a session of
// its own, standard input from /dev/null or a file, standard output and
// error into fresh pipes (or both into the one), our directory or the one
// asked for, no other descriptor of ours, and the signals of our table back
// to their defaults, unblocked.

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/process.hpp"
#include "sys/owned_fd.hpp"

namespace tavik::runtime::detail {

using sys::OwnedFd;

struct SpawnedChild {
    int pid = -1;
    OwnedFd pidfd;  // to wait for the exit on the loop
    OwnedFd out;    // our ends of the pipes
    OwnedFd err;    // unset with merge_stderr
};

// Runs `exe` with `args` (argv[0] is `exe`). Throws ProcessStartError, under
// the name `program`, when the child cannot be started; no child is left
// behind then, not even a zombie.
SpawnedChild spawn_captured(const std::string& program, const std::filesystem::path& exe,
                            const std::vector<std::string>& args, const ProcessOptions& options);

}  // namespace tavik::runtime::detail
