#pragma once

#include <optional>

namespace tavik::app {

// Moving average of render durations, and what it means for the pipeline:
// how long a Markdown view waits before rendering again, and how often the
// stream hands it new text.
class RenderTiming {
  public:
    static constexpr double RENDER_TIME_EMA_ALPHA = 0.2;

    // Records one render of `seconds` (ignored unless positive).
    void record(double seconds);
    const std::optional<double>& average() const { return average_; }

  private:
    std::optional<double> average_;
};

inline constexpr double RENDER_DEBOUNCE_DELAY_SECONDS = 0.01;
inline constexpr double RENDER_DEBOUNCE_MIN_SECONDS = 0.01;
inline constexpr double RENDER_DEBOUNCE_MAX_SECONDS = 0.5;
inline constexpr double RENDER_TIME_TO_DEBOUNCE_MULTIPLIER = 2.0;

// Twice the widget's average render time, kept between 0.01 and 0.5 s.
double adaptive_debounce(const std::optional<double>& widget_average);

struct StreamUIFlushParams {
    double flush_interval = 0.08;
    int flush_char_threshold = 4096;
    double scroll_interval = 0.12;
};
inline constexpr StreamUIFlushParams STREAM_UI_FLUSH{};

// Whether text accumulated for a widget is due to be shown. Markdown views
// flush less often once renders are known to be slow.
bool should_flush_ui(bool markdown, long pending_chars, double seconds_since_flush,
                     const std::optional<double>& app_render_average);

}  // namespace tavik::app
