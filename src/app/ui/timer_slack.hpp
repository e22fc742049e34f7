#pragma once

// The timer slack of the calling thread, changed for a scope. Threads take
// the slack of the thread that starts them, for their whole life.

#include <chrono>

namespace tavik::app::ui {

class ScopedTimerSlack {
  public:
    explicit ScopedTimerSlack(std::chrono::nanoseconds slack);
    ~ScopedTimerSlack();
    ScopedTimerSlack(const ScopedTimerSlack&) = delete;
    ScopedTimerSlack& operator=(const ScopedTimerSlack&) = delete;

  private:
    long previous_ = -1;  // -1: nothing was changed
};

}  // namespace tavik::app::ui
