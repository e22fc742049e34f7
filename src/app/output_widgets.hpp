#pragma once

// The widgets a stream writes into the output area: plain lines shown
// literally, and Markdown views whose rendering is debounced and adapts to
// how long a render takes. A streamed answer or command output only ever
// grows, so both take the new text alone: handing over the whole text on
// every flush would copy a long entry again and again.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/output_entry.hpp"
#include "app/render_timing.hpp"
#include "app/ui/markdown/markdown_document.hpp"
#include "app/ui/markdown/plain_text.hpp"
#include "app/ui/timers.hpp"
#include "runtime/executor_fwd.hpp"

namespace tavik::app {

// What an output widget needs from the application around it.
class RenderHost {
  public:
    virtual ~RenderHost() = default;
    virtual int render_generation() const = 0;
    virtual void report_markdown_render_duration(double seconds) = 0;
    virtual bool running() const = 0;
    virtual boost::asio::any_io_executor executor() = 0;
    virtual void request_redraw() = 0;
    // The width the output area was last drawn with.
    virtual int output_width() const = 0;
};

class OutputLine : public OutputEntry {
  public:
    explicit OutputLine(std::string text, bool command_line = false);

    void update(std::string text);
    // Adds `more` to the end of the text and shows it.
    void append(std::string_view more) override;
    std::string get_content() const { return item_->text(); }
    bool is_command_line() const { return command_line_; }
    const std::shared_ptr<ui::markdown::PlainText>& item() const { return item_; }

  private:
    std::shared_ptr<ui::markdown::PlainText> item_;
    bool command_line_;
};

class MarkdownOutput : public OutputEntry {
  public:
    MarkdownOutput(RenderHost& host, std::string initial);

    // Takes the newest text; it is rendered after the debounce delay unless
    // a newer one arrives first or the render generation moves on.
    void update_markdown(std::string text);
    // Like update_markdown with the current text followed by `more`.
    void append_markdown(std::string_view more);
    // Renders what waits at once, skipping the debounce: the end of a
    // stream, after which nothing newer can come.
    void render_now();
    void append(std::string_view more) override { append_markdown(more); }
    void finish() override { render_now(); }
    void cancel_pending_render();
    // The whole text, rendered or not.
    std::string get_content() const;
    const std::shared_ptr<ui::markdown::MarkdownDocument>& item() const { return item_; }

    double debounce_seconds() const { return debounce_; }
    const std::optional<double>& render_average() const { return timing_.average(); }

  private:
    void schedule_render();
    void render_pending();
    void render();

    RenderHost& host_;
    // The rendered text lives in the document; only what came after the
    // last render is kept here (all of the text after a replacement).
    std::shared_ptr<ui::markdown::MarkdownDocument> item_;
    std::string unrendered_;
    bool replaces_ = false;  // unrendered_ replaces the document's text
    // A render is due; false after a cancel or a dropped render, whose text
    // stays in unrendered_ for the next one.
    bool pending_ = false;
    std::optional<int> scheduled_generation_;
    ui::Timer timer_;
    RenderTiming timing_;
    double debounce_ = RENDER_DEBOUNCE_DELAY_SECONDS;
};

}  // namespace tavik::app
