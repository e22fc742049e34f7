#pragma once

// Every process group this program started that may still have members. A
// command is finished once its shell has exited, yet children it left in the
// background run on in its group; when the program ends, none of them may
// outlive it.
//
// One registry per io_context: a child is registered on the loop it is
// started on, and the owner of that loop sweeps it at the end. Registering
// is a separate call from starting a child, so a child that is meant to
// outlive the program is simply never added.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>

namespace tavik::runtime {

class ProcessGroups : public boost::asio::execution_context::service {
  public:
    using key_type = ProcessGroups;
    static boost::asio::execution_context::id id;

    explicit ProcessGroups(boost::asio::execution_context& context);
    ~ProcessGroups() override;

    // The registry of the loop `executor` runs on.
    static ProcessGroups& of(const boost::asio::any_io_executor& executor);

    // Remembers `group` (a child's pid, which leads its own group).
    void add(int group);

    // The remembered groups that still have a running (not zombie) member.
    std::size_t live_count();

    // SIGTERM to every live group, up to `grace` for them to empty, then
    // SIGKILL to what is left. Returns how many groups were still alive.
    boost::asio::awaitable<std::size_t> terminate_all(std::chrono::steady_clock::duration grace);

    // The same without waiting: SIGKILL to every live group. For the last
    // moment of a program that can no longer run its loop; async-signal-safe,
    // so a crash handler may call it from any thread.
    void kill_all();

  private:
    // Slots in fixed chunks that are never moved or freed while the registry
    // lives: a crash handler may walk them at any moment, even in the middle
    // of an add(). A slot holds a group or 0.
    struct Chunk {
        std::array<std::atomic<int>, 64> slots{};
        std::atomic<Chunk*> next{nullptr};
    };
    template <class F>
    void for_each_group(F&& visit);
    void shutdown() override {}

    Chunk first_;
};

}  // namespace tavik::runtime
