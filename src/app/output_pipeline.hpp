#pragma once

// The output pipeline of a submitted line: the pieces of its stream become
// plain lines and Markdown views in the output area, shown at throttled
// moments, with the statistics of an answer as a quoted paragraph below it.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/output_widgets.hpp"
#include "tool/command_processor.hpp"

namespace tavik::app {

// What the pipeline needs of the output area around it.
class OutputSurface {
  public:
    virtual ~OutputSurface() = default;
    virtual std::shared_ptr<OutputLine> add_line(std::string text, bool command_line = false) = 0;
    virtual std::shared_ptr<MarkdownOutput> add_markdown(std::string text) = 0;
    // Brings the end of the output into view after the next frame.
    virtual void scroll_to_end() = 0;
    virtual void request_redraw() = 0;
    virtual bool running() const = 0;
    // Seconds on a steady clock.
    virtual double now() const = 0;
    // The moving average of the application's Markdown render times.
    virtual const std::optional<double>& markdown_render_average() const = 0;
    // Shows a tagged tool-step message; false for any other piece.
    virtual bool show_tool_step(const std::string& content) {
        (void)content;
        return false;
    }
    // Statistics under an answer end the current group of tool-step lines.
    virtual void end_tool_step_cluster() {}
};

// One stream's bookkeeping while its pieces are shown.
struct StreamState {
    enum class Kind { none, text, markdown };
    Kind current_kind = Kind::none;
    std::shared_ptr<OutputLine> current_line;
    std::shared_ptr<MarkdownOutput> current_markdown;
    // Text appended to the current widget since the last flush. The widget
    // holds the rest: a flush hands over only this.
    std::string pending_content;
    bool is_first_content = true;
    bool received_any_content = false;
    double last_content_time = 0;
    double no_content_timeout = 1800.0;
    double last_ui_flush_time = 0;
    long pending_chars = 0;
    double last_scroll_time = 0;
};

class OutputPipeline {
  public:
    explicit OutputPipeline(OutputSurface& surface) : surface_(surface) {}

    // Shows the pieces of `stream` until it ends; true when any arrived.
    // A time-out of the transfer is shown as a line; cancellation ends it
    // quietly; other errors are thrown.
    boost::asio::awaitable<bool> consume_stream(tool::OutputStream stream);

    // One piece into `state`; true when the output area changed.
    bool process_stream_content(const std::string& content, StreamState& state, bool is_llm_output,
                                double now);
    // True when the stream has been silent for too long (a line says so).
    bool check_timeouts(double now, StreamState& state);
    void maybe_scroll_to_end(StreamState& state, double now);
    void flush(StreamState& state, double now);
    // What is still pending is shown, and a Markdown answer rendered, at
    // once: nothing newer can come to wait for.
    void finish(StreamState& state);

  private:
    bool show_statistics(const std::string& content, StreamState& state);

    OutputSurface& surface_;
};

}  // namespace tavik::app
