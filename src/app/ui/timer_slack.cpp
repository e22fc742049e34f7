/*
 * Swaps the calling thread's slack through prctl and restores it on destruction, which must
 * therefore happen on the same thread.
 */
#include "app/ui/timer_slack.hpp"

#include <sys/prctl.h>

namespace tavik::app::ui {

ScopedTimerSlack::ScopedTimerSlack(std::chrono::nanoseconds slack) {
    const int previous = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (previous >= 0 &&
        ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack.count()), 0, 0, 0) == 0) {
        // Stays -1 if either call failed, so nothing is restored.
        previous_ = previous;
    }
}

ScopedTimerSlack::~ScopedTimerSlack() {
    if (previous_ >= 0)
        ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
}

}  // namespace tavik::app::ui
