#pragma once

// Notifications: a short message with a severity and an optional title,
// stacked at the bottom right over whatever is on screen, newest lowest,
// each gone after its time-out or when it is clicked. Messages are shown as
// plain text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/screen/box.hpp>

#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/theme.hpp"
#include "app/ui/timers.hpp"

namespace tavik::app::ui {

enum class Severity { information, warning, error };

using ToastId = std::uint64_t;

struct Toast {
    ToastId id = 0;
    std::string message;
    std::string title;
    Severity severity = Severity::information;
};

class Toasts {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{5000};
    static constexpr int MAX_WIDTH = 50;

    // `request_redraw` is called whenever a toast appears or goes.
    Toasts(boost::asio::any_io_executor executor, std::function<void()> request_redraw);

    ToastId notify(std::string message, Severity severity = Severity::information,
                   std::string title = {},
                   std::chrono::steady_clock::duration timeout = DEFAULT_TIMEOUT);
    void dismiss(ToastId id);

    std::vector<Toast> visible() const;

    // `screen` with the toasts drawn over its bottom right corner.
    ftxui::Element overlay(ftxui::Element screen, const Theme& theme = Theme::current());

    // A left click on a toast drawn by the last overlay dismisses it; true
    // when the click was on one. What a toast covers cannot be seen, so a
    // click there must not reach it.
    bool take_click(const ftxui::Mouse& mouse);

    // `content` with the toasts over it: their clicks taken as above, every
    // other event for `content`.
    ftxui::Component layer(ftxui::Component content);

  private:
    struct Entry {
        Toast toast;
        Timer expiry;
        // Where the toast was last drawn; nowhere before its first frame.
        ftxui::Box box{0, -1, 0, -1};
    };

    boost::asio::any_io_executor executor_;
    std::function<void()> request_redraw_;
    std::list<Entry> entries_;
    ToastId last_id_ = 0;
};

}  // namespace tavik::app::ui
