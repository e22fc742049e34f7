#pragma once

// A check that waits for the user to stop typing: every change cancels the
// pending or running check and starts the wait anew, so quick typing ends in
// one check, started a fixed delay after the last change. Each start gets a
// new generation; a check that resumes after a newer change has happened
// sees that its generation is stale and leaves the screen alone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/task_set.hpp"

namespace tavik::deployment {

inline constexpr std::chrono::seconds CHECK_DEBOUNCE{1};

class DebouncedCheck {
  public:
    using Generation = std::uint64_t;
    // The check proper; it receives its generation to compare with current().
    using Check = std::function<boost::asio::awaitable<void>(Generation)>;

    DebouncedCheck(boost::asio::any_io_executor executor, runtime::TaskSet& tasks, std::string name,
                   std::chrono::steady_clock::duration delay = CHECK_DEBOUNCE);
    // Cancels what is still pending or running.
    ~DebouncedCheck();
    DebouncedCheck(const DebouncedCheck&) = delete;
    DebouncedCheck& operator=(const DebouncedCheck&) = delete;

    // Cancels the current check and starts `check` after the delay.
    void restart(Check check);
    // Cancels the current check; a later result of it is stale.
    void cancel();

    Generation current() const { return generation_; }
    bool is_current(Generation generation) const { return generation == generation_; }
    // A check is waiting or running.
    bool active() const;

  private:
    boost::asio::any_io_executor executor_;
    runtime::TaskSet& tasks_;
    std::string name_;
    std::chrono::steady_clock::duration delay_;
    Generation generation_ = 0;
    std::optional<runtime::TaskId> task_;
};

}  // namespace tavik::deployment
