#include "runtime/process_groups.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/manager.hpp"

namespace tavik::runtime::process_groups {
namespace {

// How often terminate_all looks whether the groups have emptied.
constexpr auto POLL = std::chrono::milliseconds(20);

// Only the loop's thread touches this.
std::vector<int>& groups() {
    static std::vector<int> groups;
    return groups;
}

// Whether the kernel still knows the group: also true when all that is left
// of it are zombies. Cheap; enough to forget groups that are gone.
bool known(int group) {
    return ::killpg(group, 0) == 0 || errno == EPERM;
}

// Whether a process of `group` still runs. Zombies do not count: an orphan
// killed here waits for init to reap it, which in a container may never
// happen.
bool has_running_member(int group) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text))
            continue;
        // pid (comm) state ppid pgrp ...; comm may hold anything.
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 1));
        char state = 0;
        int parent = 0;
        int member_of = 0;
        if (fields >> state >> parent >> member_of && member_of == group && state != 'Z')
            return true;
    }
    return false;
}

// Forgets the groups that have emptied, so that a number the kernel hands
// out again later is never mistaken for one of ours.
void prune() {
    std::erase_if(groups(), [](int group) { return !known(group); });
}

std::size_t running_count() {
    prune();
    return static_cast<std::size_t>(
        std::count_if(groups().begin(), groups().end(), has_running_member));
}

void signal_all(int signal) {
    for (int group : groups())
        ::killpg(group, signal);
}

}  // namespace

void add(int group) {
    prune();
    groups().push_back(group);
}

std::size_t live_count() {
    return running_count();
}

boost::asio::awaitable<std::size_t> terminate_all(std::chrono::steady_clock::duration grace) {
    namespace asio = boost::asio;
    const std::size_t count = running_count();
    if (count == 0)
        co_return 0;
    log::get_logger("runtime.process")->info("终止仍在运行的进程组: {} 个", count);
    signal_all(SIGTERM);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (live_count() > 0 && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(POLL);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    kill_all();
    co_return count;
}

void kill_all() {
    prune();
    signal_all(SIGKILL);
}

}  // namespace tavik::runtime::process_groups
