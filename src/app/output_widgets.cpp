/*
 * Passes streamed text on to the document items that are drawn. A plain line forwards it directly.
 * A Markdown view gathers it in unrendered_ and arms a timer, which leads through render_pending
 * to render; there the text moves into the document and the time taken sets the next delay.
 * pending_, scheduled_generation_ and the timer describe one waiting render and are reset together
 * once it has run or been dropped.
 */
#include "app/output_widgets.hpp"

#include <chrono>

#include <boost/asio/any_io_executor.hpp>

#include "log/manager.hpp"

namespace tavik::app {

OutputLine::OutputLine(std::string text, bool command_line)
    : item_(std::make_shared<ui::markdown::PlainText>(std::move(text))),
      command_line_(command_line) {}

void OutputLine::update(std::string text) {
    item_->set_text(std::move(text));
}

void OutputLine::append(std::string_view more) {
    item_->append(more);
}

MarkdownOutput::MarkdownOutput(RenderHost& host, std::string initial)
    : host_(host), item_(std::make_shared<ui::markdown::MarkdownDocument>(std::move(initial))) {}

std::string MarkdownOutput::get_content() const {
    // While a replacement waits, the document's text is outdated and must not be included.
    return replaces_ ? unrendered_ : item_->raw() + unrendered_;
}

void MarkdownOutput::update_markdown(std::string text) {
    const std::string& shown = item_->raw();
    const std::string_view view(text);
    // The new text must continue both the rendered and the waiting part to count as growth. With
    // "ab" rendered and "c" waiting, "abcd" adds just "d", while "abX" replaces everything.
    if (!replaces_ && view.starts_with(shown) &&
        view.substr(shown.size()).starts_with(unrendered_)) {
        unrendered_.append(view.substr(shown.size() + unrendered_.size()));
    } else {
        unrendered_ = std::move(text);
        replaces_ = true;
    }
    schedule_render();
}

void MarkdownOutput::append_markdown(std::string_view more) {
    unrendered_ += more;
    schedule_render();
}

void MarkdownOutput::schedule_render() {
    pending_ = true;
    // Without a running application the render happens at once instead of waiting for a timer.
    if (!host_.running()) {
        render_pending();
        return;
    }
    scheduled_generation_ = host_.render_generation();
    // Each new text restarts the delay, so a quick burst ends in one render.
    timer_.cancel();
    double delay = debounce_ > 0 ? debounce_ : RENDER_DEBOUNCE_DELAY_SECONDS;
    timer_ = ui::set_timer(host_.executor(),
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(delay)),
                           [this] { render_pending(); });
}

void MarkdownOutput::render_now() {
    if (pending_)
        render_pending();
}

void MarkdownOutput::cancel_pending_render() {
    pending_ = false;
    scheduled_generation_.reset();
    timer_.cancel();
}

void MarkdownOutput::render_pending() {
    // A render scheduled under generation 4 is dropped when the host has reached 5. Its text stays
    // in unrendered_, so get_content still returns it.
    if (pending_ &&
        (!scheduled_generation_ || *scheduled_generation_ == host_.render_generation())) {
        render();
    }
    pending_ = false;
    scheduled_generation_.reset();
    timer_.cancel();
}

// Lays the text out at the current width right away, so the time measured is
// the real cost of showing it; the next frame then only draws.
void MarkdownOutput::render() {
    auto start = std::chrono::steady_clock::now();
    if (replaces_)
        item_->set_markdown(std::move(unrendered_));
    else
        item_->append(unrendered_);
    // The clear is needed on both paths: append leaves the string as it was, and a moved-from
    // string has no specified content.
    unrendered_.clear();
    replaces_ = false;
    // The width is kept at one cell or more, even if the host reports 0.
    item_->lines(std::max(1, host_.output_width()));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A clock too coarse to measure the render gives 0, which would pull the average down.
    if (seconds > 0) {
        timing_.record(seconds);
        debounce_ = adaptive_debounce(timing_.average());
        host_.report_markdown_render_duration(seconds);
    }
    host_.request_redraw();
}

}  // namespace tavik::app
