/*
 * Reads a stream piece by piece and routes each one: statistics go below the answer, tool-step
 * messages to the surface, and other text into a plain line or a Markdown view. The first piece of
 * a widget is its initial text; later ones collect in pending_content until a flush hands them
 * over. At most one of current_line and current_markdown is set, in step with current_kind.
 * Pending text belongs to that widget, so it has to be flushed before the widget is exchanged, and
 * finish hands over the rest when the stream ends.
 */
#include "app/output_pipeline.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/tui_log.hpp"
#include "backend/vorla/mcp_helpers.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/http/errors.hpp"
#include "runtime/task_set.hpp"
#include "sys/text.hpp"

namespace tavik::app {
namespace {

// Counts UTF-8 characters by skipping continuation bytes, whose top bits are 10: "中a" has four
// bytes and counts as 2. A character split over two pieces is still counted once, at its first
// byte.
long character_count(const std::string& text) {
    long count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

// An exception_ptr shows its type only when rethrown. The pointer must not be null.
bool is_timeout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const runtime::http::TransportError& e) {
        return e.kind() == runtime::http::TransportErrorKind::timeout;
    } catch (...) {
        return false;
    }
}

}  // namespace

boost::asio::awaitable<bool> OutputPipeline::consume_stream(tool::OutputStream stream) {
    StreamState state;
    // The clocks start at the current time, because with their default of 0 the first intervals
    // would be measured from the clock's origin.
    state.last_content_time = state.last_ui_flush_time = state.last_scroll_time = surface_.now();
    try {
        while (auto piece = co_await stream.next()) {
            state.received_any_content = true;
            double t = surface_.now();
            // Blank pieces do not reset the silence clock, so a stream that sends nothing but
            // whitespace still runs into check_timeouts.
            if (!sys::trim(piece->content).empty())
                state.last_content_time = t;
            if (check_timeouts(t, state))
                break;
            if (process_stream_content(piece->content, state, piece->is_llm_output, t)) {
                maybe_scroll_to_end(state, t);
            }
            // Let keys, timers and frames in between two pieces.
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
        }
    } catch (...) {
        auto error = std::current_exception();
        // Cancellation returns before finish, so text still pending is not handed to its widget.
        if (runtime::is_cancellation(error)) {
            tui_logger()->info("Command stream was cancelled");
            co_return state.received_any_content;
        }
        // What arrived before the failure is shown before the failure is.
        finish(state);
        // The bare throw passes on the stream's own exception: the one is_timeout rethrew was
        // already handled inside it.
        if (!is_timeout(error))
            throw;
        tui_logger()->warn("Command stream timed out");
        if (surface_.running())
            surface_.add_line(_("Request timeout, please try again later"));
        co_return state.received_any_content;
    }
    finish(state);
    co_return state.received_any_content;
}

// The limit itself is still allowed: with content last seen at 100 and a limit of 1800, 1900 goes
// on and 1900.5 stops.
bool OutputPipeline::check_timeouts(double now_seconds, StreamState& state) {
    if (state.received_any_content &&
        now_seconds - state.last_content_time > state.no_content_timeout) {
        surface_.add_line(_("No response for a long time, processing stopped"));
        return true;
    }
    return false;
}

// Only the plain line needs a redraw request here; a Markdown view asks for one itself after it
// has rendered. Without a widget the pending text is discarded.
void OutputPipeline::flush(StreamState& state, double now_seconds) {
    if (state.current_markdown) {
        state.current_markdown->append_markdown(state.pending_content);
    } else if (state.current_line) {
        state.current_line->append(state.pending_content);
        surface_.request_redraw();
    }
    state.pending_content.clear();
    state.last_ui_flush_time = now_seconds;
    state.pending_chars = 0;
}

void OutputPipeline::finish(StreamState& state) {
    if (state.pending_chars > 0 && (state.current_line || state.current_markdown)) {
        const double t = surface_.now();
        flush(state, t);
        maybe_scroll_to_end(state, t);
    }
    // This runs even with nothing pending, since an earlier flush may have left a render waiting
    // for its debounce.
    if (state.current_markdown)
        state.current_markdown->render_now();
}

// The statistics of an answer ("[LLM_STATS]↑120 ↓45 1.5s") as a quoted
// paragraph below it, or alone when no answer is shown.
bool OutputPipeline::show_statistics(const std::string& content, StreamState& state) {
    using Kind = StreamState::Kind;
    // The caller has checked the prefix, so substr starts within the string.
    const std::string stats(
        sys::trim(std::string_view(content).substr(vorla::LLM_STATS_PREFIX.size())));
    if (stats.empty())
        return false;
    // Command output still waiting would be lost with its widget.
    if (state.current_line && state.pending_chars > 0)
        flush(state, surface_.now());
    if (state.current_markdown) {
        // The blank line ends the answer's last paragraph; without it the ">" could not reliably
        // start a quote of its own. Text still pending goes first in the same append, which keeps
        // the order.
        state.pending_content += "\n\n> " + stats;
        state.current_markdown->append_markdown(state.pending_content);
    } else {
        // The new view becomes the current widget, so answer text that follows is added to it.
        state.current_markdown = surface_.add_markdown("> " + stats);
        state.current_line.reset();
        state.current_kind = Kind::markdown;
    }
    state.pending_content.clear();
    state.pending_chars = 0;
    state.is_first_content = false;
    surface_.end_tool_step_cluster();
    return true;
}

// The order of the tests matters: statistics and tool-step messages are taken out first, so that
// their tags do not end up as text in a widget.
bool OutputPipeline::process_stream_content(const std::string& content, StreamState& state,
                                            bool is_llm_output, double now_seconds) {
    using Kind = StreamState::Kind;
    if (is_llm_output && content.starts_with(vorla::LLM_STATS_PREFIX))
        return show_statistics(content, state);
    if (surface_.show_tool_step(content))
        return true;
    const Kind kind = is_llm_output ? Kind::markdown : Kind::text;
    const bool has_widget = state.current_kind != Kind::none;
    // The block below clears pending_content and switches widgets, so the old widget must get its
    // text now.
    if (has_widget && state.current_kind != kind && state.pending_chars > 0)
        flush(state, now_seconds);
    // A change of kind opens a new widget: text, Markdown, text gives three. The piece itself is
    // the initial text, so it must not be added to pending_content as well.
    if (state.is_first_content || !has_widget || state.current_kind != kind) {
        state.is_first_content = false;
        state.pending_content.clear();
        state.pending_chars = 0;
        state.last_ui_flush_time = now_seconds;
        state.current_kind = kind;
        if (kind == Kind::markdown) {
            state.current_markdown = surface_.add_markdown(content);
            state.current_line.reset();
        } else {
            state.current_line = surface_.add_line(content);
            state.current_markdown.reset();
        }
        return true;
    }
    state.pending_content += content;
    state.pending_chars += character_count(content);
    // When this says no, the text waits for a later piece, a change of kind or finish.
    if (should_flush_ui(kind == Kind::markdown, state.pending_chars,
                        now_seconds - state.last_ui_flush_time,
                        surface_.markdown_render_average())) {
        flush(state, now_seconds);
        return true;
    }
    return false;
}

// A scroll that comes too early is skipped, not postponed; a later change of the output asks
// again.
void OutputPipeline::maybe_scroll_to_end(StreamState& state, double now_seconds) {
    if (now_seconds - state.last_scroll_time < STREAM_UI_FLUSH.scroll_interval)
        return;
    state.last_scroll_time = now_seconds;
    surface_.scroll_to_end();
}

}  // namespace tavik::app
