#include "runtime/process_groups.hpp"

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/manager.hpp"

namespace tavik::runtime {
namespace {

// How often terminate_all looks whether the groups have emptied.
constexpr auto POLL = std::chrono::milliseconds(20);

// Whether the kernel still knows the group: also true when all that is left
// of it are zombies. Cheap and async-signal-safe; enough to forget groups
// that are gone.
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

}  // namespace

boost::asio::execution_context::id ProcessGroups::id;

ProcessGroups::ProcessGroups(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

ProcessGroups::~ProcessGroups() {
    Chunk* chunk = first_.next.load();
    while (chunk != nullptr)
        delete std::exchange(chunk, chunk->next.load());
}

ProcessGroups& ProcessGroups::of(const boost::asio::any_io_executor& executor) {
    return boost::asio::use_service<ProcessGroups>(
        boost::asio::query(executor, boost::asio::execution::context));
}

// Only the loop's thread adds and forgets; a crash handler only reads.
template <class F>
void ProcessGroups::for_each_group(F&& visit) {
    for (Chunk* chunk = &first_; chunk != nullptr; chunk = chunk->next.load()) {
        for (auto& slot : chunk->slots) {
            if (const int group = slot.load(); group != 0)
                visit(slot, group);
        }
    }
}

void ProcessGroups::add(int group) {
    // Forgets the groups that have emptied first, so that a number the
    // kernel hands out again later is never mistaken for one of ours.
    std::atomic<int>* free = nullptr;
    Chunk* last = &first_;
    for (Chunk* chunk = &first_; chunk != nullptr; chunk = chunk->next.load()) {
        last = chunk;
        for (auto& slot : chunk->slots) {
            if (const int held = slot.load(); held != 0 && !known(held))
                slot.store(0);
            if (free == nullptr && slot.load() == 0)
                free = &slot;
        }
    }
    if (free == nullptr) {
        auto* grown = new Chunk;
        free = &grown->slots[0];
        last->next.store(grown);
    }
    free->store(group);
}

std::size_t ProcessGroups::live_count() {
    std::size_t count = 0;
    for_each_group([&](std::atomic<int>& slot, int group) {
        if (!known(group))
            slot.store(0);
        else if (has_running_member(group))
            ++count;
    });
    return count;
}

boost::asio::awaitable<std::size_t> ProcessGroups::terminate_all(
    std::chrono::steady_clock::duration grace) {
    namespace asio = boost::asio;
    const std::size_t count = live_count();
    if (count == 0)
        co_return 0;
    log::get_logger("runtime.process")->info("终止仍在运行的进程组: {} 个", count);
    for_each_group([](std::atomic<int>&, int group) { ::killpg(group, SIGTERM); });
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (live_count() > 0 && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(POLL);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    kill_all();
    co_return count;
}

void ProcessGroups::kill_all() {
    for_each_group([](std::atomic<int>&, int group) {
        if (known(group))
            ::killpg(group, SIGKILL);
    });
}

}  // namespace tavik::runtime
