/*
 * Paces rendering by measured cost: a smoothed average of render times sets how long a widget
 * waits before drawing again and how much text or time may build up before a flush.
 */
#include "app/render_timing.hpp"

#include <algorithm>

namespace tavik::app {

void RenderTiming::record(double seconds) {
    if (seconds <= 0)
        return;
    // The first sample is taken whole; after it, 0.1 followed by 0.2 gives 0.2 * 0.2 + 0.8 * 0.1 =
    // 0.12.
    average_ = average_ ? RENDER_TIME_EMA_ALPHA * seconds + (1 - RENDER_TIME_EMA_ALPHA) * *average_
                        : seconds;
}

double adaptive_debounce(const std::optional<double>& widget_average) {
    if (!widget_average)
        return RENDER_DEBOUNCE_DELAY_SECONDS;
    return std::clamp(RENDER_TIME_TO_DEBOUNCE_MULTIPLIER * *widget_average,
                      RENDER_DEBOUNCE_MIN_SECONDS, RENDER_DEBOUNCE_MAX_SECONDS);
}

bool should_flush_ui(bool markdown, long pending_chars, double seconds_since_flush,
                     const std::optional<double>& app_render_average) {
    double interval = STREAM_UI_FLUSH.flush_interval;
    long threshold = STREAM_UI_FLUSH.flush_char_threshold;
    if (markdown && app_render_average) {
        double m = *app_render_average;
        // With m = 0.1 the interval is 0.2 s and the threshold 4096 * 3 = 12288.
        interval = std::max(STREAM_UI_FLUSH.flush_interval, std::min(0.8, 2.0 * m));
        threshold =
            std::clamp(static_cast<long>(STREAM_UI_FLUSH.flush_char_threshold * (1 + m / 0.05)),
                       4096L, 65536L);
    }
    return pending_chars >= threshold || seconds_since_flush >= interval;
}

}  // namespace tavik::app
