#include "app/output_widgets.hpp"

#include <chrono>

#include "log/manager.hpp"

namespace tavik::app {

OutputLine::OutputLine(std::string text, bool command_line)
    : item_(std::make_shared<ui::markdown::PlainText>(std::move(text))),
      command_line_(command_line) {}

void OutputLine::update(std::string text) {
    item_->set_text(std::move(text));
}

MarkdownOutput::MarkdownOutput(RenderHost& host, std::string initial)
    : host_(host),
      item_(std::make_shared<ui::markdown::MarkdownDocument>(initial)),
      current_content_(std::move(initial)) {}

void MarkdownOutput::update_markdown(std::string text) {
    current_content_ = std::move(text);
    pending_ = true;
    if (!host_.running()) {
        render_pending();
        return;
    }
    scheduled_generation_ = host_.render_generation();
    timer_.cancel();
    double delay = debounce_ > 0 ? debounce_ : RENDER_DEBOUNCE_DELAY_SECONDS;
    timer_ = ui::set_timer(host_.executor(),
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(delay)),
                           [this] { render_pending(); });
}

void MarkdownOutput::cancel_pending_render() {
    pending_ = false;
    scheduled_generation_.reset();
    timer_.cancel();
}

void MarkdownOutput::render_pending() {
    if (pending_ &&
        (!scheduled_generation_ || *scheduled_generation_ == host_.render_generation())) {
        render(current_content_);
    }
    pending_ = false;
    scheduled_generation_.reset();
    timer_.cancel();
}

// Lays the text out at the current width right away, so the time measured is
// the real cost of showing it; the next frame then only draws.
void MarkdownOutput::render(const std::string& text) {
    auto start = std::chrono::steady_clock::now();
    item_->set_markdown(text);
    item_->lines(std::max(1, host_.output_width()));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0) {
        timing_.record(seconds);
        debounce_ = adaptive_debounce(timing_.average());
        host_.report_markdown_render_duration(seconds);
    }
    host_.request_redraw();
}

}  // namespace tavik::app
