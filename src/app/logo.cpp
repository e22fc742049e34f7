#include "app/logo.hpp"

#include <algorithm>
#include <sstream>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>
#include <ftxui/dom/elements.hpp>

namespace tavik::app {
namespace {

// The five-row standard FIGlet font.
const std::string LONG_BANNER =
    R"( _____  ___     _____ _  __     _    ____ ____ ___ ____ _____  _    _   _ _____
|_   _|/ \ \   / /_ _| |/ /    / \  / ___/ ___|_ _/ ___|_   _|/ \  | \ | |_   _|
  | | / _ \ \ / / | || ' /    / _ \ \___ \___ \| |\___ \ | | / _ \ |  \| | | |
  | |/ ___ \ V /  | || . \   / ___ \ ___) |__) | | ___) || |/ ___ \| |\  | | |
  |_/_/   \_\_/  |___|_|\_\ /_/   \_\____/____/___|____/ |_/_/   \_\_| \_| |_|
)";

const std::string MINIMAL_BANNER =
    R"( _____  ___     _____ _  __
|_   _|/ \ \   / /_ _| |/ /
  | | / _ \ \ / / | || ' /
  | |/ ___ \ V /  | || . \
  |_/_/   \_\_/  |___|_|\_\
)";

const std::string SHORT_BANNER = MINIMAL_BANNER + "\n" +
                                 R"(    _    ____ ____ ___ ____ _____  _    _   _ _____
   / \  / ___/ ___|_ _/ ___|_   _|/ \  | \ | |_   _|
  / _ \ \___ \___ \| |\___ \ | | / _ \ |  \| | | |
 / ___ \ ___) |__) | | ___) || |/ ___ \| |\  | | |
/_/   \_\____/____/___|____/ |_/_/   \_\_| \_| |_|
)";

struct Stop {
    double at;
    int r, g, b;
};
constexpr Stop STOPS[] = {
    {0.0, 0x60, 0xA5, 0xFA}, {0.5, 0xA7, 0x8B, 0xFA}, {1.0, 0xF0, 0xF9, 0xFF}};

ftxui::Color gradient_at(double position) {
    position = std::clamp(position, 0.0, 1.0);
    for (size_t i = 1; i < std::size(STOPS); ++i) {
        if (position <= STOPS[i].at) {
            const Stop& a = STOPS[i - 1];
            const Stop& b = STOPS[i];
            double t = (position - a.at) / (b.at - a.at);
            auto mix = [t](int x, int y) { return static_cast<uint8_t>(x + (y - x) * t + 0.5); };
            return ftxui::Color::RGB(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
        }
    }
    return ftxui::Color::RGB(STOPS[2].r, STOPS[2].g, STOPS[2].b);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool contains_ignoring_case(const std::optional<std::string>& value, std::string_view needle) {
    return value && boost::algorithm::to_lower_copy(*value).find(needle) != std::string::npos;
}

}  // namespace

bool supports_gradient(const EnvLookup& env) {
    auto colorterm = env("COLORTERM");
    return contains_ignoring_case(colorterm, "truecolor") ||
           contains_ignoring_case(colorterm, "24bit") ||
           contains_ignoring_case(env("TERM"), "truecolor");
}

Banner banner_for_width(std::optional<int> width) {
    int w = width.value_or(NARROW_WINDOW_THRESHOLD);
    if (w >= NARROW_WINDOW_THRESHOLD)
        return Banner::LONG;
    if (w >= MINIMAL_WINDOW_THRESHOLD)
        return Banner::SHORT;
    return Banner::MINIMAL;
}

const std::string& banner_text(Banner banner) {
    switch (banner) {
        case Banner::LONG:
            return LONG_BANNER;
        case Banner::SHORT:
            return SHORT_BANNER;
        case Banner::MINIMAL:
            return MINIMAL_BANNER;
    }
    return LONG_BANNER;
}

TavikLogo::TavikLogo(const EnvLookup& env) : gradient_(supports_gradient(env)) {}

ftxui::Element TavikLogo::render(std::optional<int> width) {
    using namespace ftxui;
    banner_ = banner_for_width(width);
    auto lines = lines_of(banner_text(banner_));
    if (!gradient_) {
        Elements rows;
        for (const auto& line : lines)
            rows.push_back(text(line));
        return vbox(std::move(rows)) | color(Color::RGB(0xFF, 0xFF, 0xFF));
    }
    size_t banner_width = 0;
    for (const auto& line : lines)
        banner_width = std::max(banner_width, line.size());
    const double span = static_cast<double>(std::max<size_t>(banner_width, 2) - 1);
    Elements rows;
    for (const auto& line : lines) {
        if (line.find_first_not_of(' ') == std::string::npos) {
            rows.push_back(text(line));
            continue;
        }
        Elements cells;
        for (size_t c = 0; c < line.size(); ++c) {
            auto cell = text(std::string(1, line[c]));
            cells.push_back(line[c] == ' ' ? cell : cell | color(gradient_at(c / span)));
        }
        rows.push_back(hbox(std::move(cells)));
    }
    return vbox(std::move(rows));
}

}  // namespace tavik::app
