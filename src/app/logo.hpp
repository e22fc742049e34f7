#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/ftxui_fwd.hpp"
#include "sys/paths.hpp"

namespace tavik::app {

inline constexpr int MINIMAL_WINDOW_THRESHOLD = 72;
inline constexpr int NARROW_WINDOW_THRESHOLD = 117;

enum class Banner { LONG, SHORT, MINIMAL };

using sys::EnvLookup;

// COLORTERM says "truecolor"/"24bit", or TERM says "truecolor" (any case).
bool supports_gradient(const EnvLookup& env);

// The banner that fits `width` cells (117 when the width is not known yet).
Banner banner_for_width(std::optional<int> width);
const std::string& banner_text(Banner banner);

// The large banner shown in the empty output area. The gradient decision is
// made once, when the logo is created; the banner follows the width on
// every render, so a resize switches it at once.
class TavikLogo {
  public:
    static constexpr std::string_view ID = "tavik-logo";

    explicit TavikLogo(const EnvLookup& env);
    bool gradient() const { return gradient_; }
    Banner banner() const { return banner_; }

    ftxui::Element render(std::optional<int> width);

  private:
    bool gradient_;
    Banner banner_ = Banner::LONG;
};

}  // namespace tavik::app
