#pragma once

// Redraw on demand. Code that changes what is on screen outside a key or
// mouse event (a timer, a background task) asks for a redraw; the requests
// made before the loop gets to the next frame become one.

#include <functional>
#include <utility>

namespace tavik::app::ui {

class RedrawRequest {
  public:
    // `post` wakes the UI once (the loop posts one custom event to FTXUI).
    explicit RedrawRequest(std::function<void()> post) : post_(std::move(post)) {}

    void request() {
        if (pending_)
            return;
        pending_ = true;
        post_();
    }

    // A frame has been drawn; the next request posts again.
    void acknowledge() { pending_ = false; }

    bool pending() const { return pending_; }

  private:
    std::function<void()> post_;
    bool pending_ = false;
};

}  // namespace tavik::app::ui
