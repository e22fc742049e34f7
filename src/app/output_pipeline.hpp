#pragma once

// The output pipeline of an answer: its events become plain lines and
// Markdown views in the output area, shown at throttled moments, with the
// statistics of an answer as a quoted paragraph below it. One consumer
// serves a submitted line and the continuation after a tool step alike.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/output_entry.hpp"
#include "backend/answer_event.hpp"

namespace tavik::app {

using SteadyClock = std::chrono::steady_clock;

// What the pipeline needs of the output area around it.
class OutputSurface {
  public:
    virtual ~OutputSurface() = default;
    virtual std::shared_ptr<OutputEntry> add_line(std::string text, bool command_line = false) = 0;
    virtual std::shared_ptr<OutputEntry> add_markdown(std::string text) = 0;
    // What a failing command wrote to standard error, set apart from its
    // output (dimmed on the screen).
    virtual std::shared_ptr<OutputEntry> add_error_output(std::string text) {
        return add_line(std::move(text));
    }
    // Brings the end of the output into view after the next frame.
    virtual void scroll_to_end() = 0;
    virtual void request_redraw() = 0;
    virtual bool running() const = 0;
    virtual SteadyClock::time_point now() const = 0;
    // The moving average of the application's Markdown render times.
    virtual const std::optional<double>& markdown_render_average() const = 0;
    // Shows a status on its step's line; a status without a line of its own
    // comes back as the text to show with the plain output.
    virtual std::optional<std::string> show_tool_step(const backend::ToolStepStatus& status) {
        (void)status;
        return std::nullopt;
    }
    // A step waits for the user: what it asks is shown and the input line
    // becomes the widget that answers.
    virtual void wait_for_user(const backend::WaitingForUser& request) { (void)request; }
    // Statistics under an answer end the current group of tool-step lines.
    virtual void end_tool_step_cluster() {}
    // A surface that shows an answer's statistics apart from the answer
    // (not as a paragraph of it) takes them here and returns true.
    virtual bool show_statistics_apart(const std::string& statistics) {
        (void)statistics;
        return false;
    }
    // The dim line under the answer while the stream is silent; nothing
    // takes it away.
    virtual void show_waiting_notice(std::optional<std::string> notice) { (void)notice; }
};

// "↑120 ↓45 1.5s"; nothing when no figure is known.
std::optional<std::string> usage_display(const backend::Usage& usage);

// How long a silent stream is waited for: after `notice_after` a line says
// so (counting the seconds), after `give_up_after` it is abandoned.
struct StreamPatience {
    SteadyClock::duration notice_after = std::chrono::seconds(10);
    SteadyClock::duration give_up_after = std::chrono::seconds(1800);
};

class OutputPipeline {
  public:
    // What the consumed stream answers: a submitted line, or a tool step's
    // answer (whose cancellation and failures its caller reports).
    enum class Role { line, continuation };

    using Patience = StreamPatience;

    explicit OutputPipeline(OutputSurface& surface, Patience patience = {})
        : surface_(surface), patience_(patience) {}

    // Shows the events of `stream` until it ends; true when any arrived.
    // What arrived is shown in full, and a Markdown answer rendered at once,
    // when the stream ends or fails. While the stream is silent a notice
    // says how long; silent for too long, it is given up with a line saying
    // so. For a line, a time-out of the transfer is
    // shown as a line and a cancellation ends it quietly; for a continuation
    // a cancellation is shown and goes on. Other errors are thrown.
    boost::asio::awaitable<bool> consume(backend::AnswerStream stream, Role role = Role::line);

  private:
    struct StreamState;
    struct Watchdog;

    bool show(backend::AnswerEvent& event, StreamState& state, SteadyClock::time_point now);
    bool show_piece(std::string&& content, bool markdown, StreamState& state,
                    SteadyClock::time_point now);
    bool show_error_output(std::string&& text, StreamState& state, SteadyClock::time_point now);
    bool show_statistics(const std::string& statistics, StreamState& state);
    void maybe_scroll_to_end(StreamState& state, SteadyClock::time_point now);
    void flush(StreamState& state, SteadyClock::time_point now);
    void finish(StreamState& state);
    static boost::asio::awaitable<void> watch(std::shared_ptr<Watchdog> watchdog);

    OutputSurface& surface_;
    Patience patience_;
};

}  // namespace tavik::app
