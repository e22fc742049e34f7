#pragma once

// Every process group this program started that may still have members. A
// command is finished once its shell has exited, yet children it left in the
// background run on in its group; when the program ends, none of them may
// outlive it.

#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>

namespace tavik::runtime::process_groups {

// Remembers `group` (a child's pid, which leads its own group).
void add(int group);

// The remembered groups that still have a running (not zombie) member.
std::size_t live_count();

// SIGTERM to every live group, up to `grace` for them to empty, then SIGKILL
// to what is left. Returns how many groups were still alive.
boost::asio::awaitable<std::size_t> terminate_all(std::chrono::steady_clock::duration grace);

// The same without waiting: SIGKILL to every live group. For the last moment
// of a program that can no longer run its loop.
void kill_all();

}  // namespace tavik::runtime::process_groups
