#pragma once

#include <optional>
#include <string>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::app {

// The one-line header of every full-screen application: an icon, then the
// title and, when there is one, " — " and the dimmed subtitle, cut with an
// ellipsis when the line is too narrow.
class NoskaHeader {
  public:
    NoskaHeader(std::string app_title, std::string app_sub_title);

    void set_app_title(std::string title) { app_title_ = std::move(title); }
    void set_app_sub_title(std::string sub_title) { app_sub_title_ = std::move(sub_title); }
    // A screen's own title; absent falls back to the application's, while an
    // empty one counts as a title.
    void set_screen_title(std::optional<std::string> title) { screen_title_ = std::move(title); }
    void set_screen_sub_title(std::optional<std::string> sub) {
        screen_sub_title_ = std::move(sub);
    }

    const std::string& screen_title() const { return screen_title_ ? *screen_title_ : app_title_; }
    const std::string& screen_sub_title() const {
        return screen_sub_title_ ? *screen_sub_title_ : app_sub_title_;
    }

    ftxui::Element render(int width) const;

  private:
    std::string app_title_;
    std::string app_sub_title_;
    std::optional<std::string> screen_title_;
    std::optional<std::string> screen_sub_title_;
};

// `text` cut to `width` display cells, ending in "…" when it was cut.
std::string ellipsize(const std::string& text, int width);

}  // namespace tavik::app
