#pragma once

// The full-screen application loop: FTXUI and the program's Asio io_context
// share the one thread. Each turn lets FTXUI handle what arrived (keys,
// mouse, resize, posted redraws) and draw a frame if anything changed, then
// runs the io_context for up to one frame's time. Idle, the turn sleeps in
// the io_context, so the program takes no CPU, and nothing is drawn until an
// event arrives or someone calls request_redraw().

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <ftxui/component/component_base.hpp>
#include <ftxui/component/screen_interactive.hpp>

#include "app/ui/redraw.hpp"
#include "app/ui/screen_stack.hpp"
#include "app/ui/timers.hpp"
#include "app/ui/toasts.hpp"

namespace tavik::app::ui {

class AppLoop {
  public:
    // How long one turn waits in the io_context at most: the longest delay
    // before a key is handled.
    static constexpr std::chrono::milliseconds FRAME{16};

    explicit AppLoop(boost::asio::io_context& io);
    AppLoop(const AppLoop&) = delete;
    AppLoop& operator=(const AppLoop&) = delete;

    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    ScreenStack& screens() { return screens_; }
    // Bindings that apply on every screen.
    KeyMap& keys() { return screens_.global_keys(); }
    Toasts& toasts() { return toasts_; }

    // Call after changing what is shown from outside an event handler.
    void request_redraw() { redraw_.request(); }
    // Runs `call` once the next frame has been drawn.
    void after_refresh(std::function<void()> call);

    // The text selected with the mouse, empty when there is none.
    std::string selection();
    void copy_to_clipboard(std::string_view text);
    // Copies the mouse selection; false when nothing is selected.
    bool copy_selection();

    // Shows `base` with the screen stack, key bindings and toasts until
    // exit() is called. Exceptions from event handlers and loop handlers
    // are logged; the loop goes on.
    void run(ftxui::Component base);
    void exit();

  private:
    ftxui::Component make_root();

    boost::asio::io_context& io_;
    ftxui::ScreenInteractive screen_;
    RedrawRequest redraw_;
    ScreenStack screens_;
    Toasts toasts_;
    RefreshQueue refresh_;
    bool frame_drawn_ = false;
};

}  // namespace tavik::app::ui
