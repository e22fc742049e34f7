/*
 * Shows one answer stream as entries on the output surface. consume() pulls events one at a time
 * and show() sends each to the handler for its type; the first piece of text opens an entry, and
 * later pieces of the same kind gather in StreamState until flush() hands them over in one go.
 * Meanwhile watch() runs as a second coroutine on the same executor and ends a stream that stays
 * silent too long. The two share a Watchdog without a lock, so that executor must never run them
 * in parallel. finish() passes on the text still waiting and closes a Markdown entry.
 */
#include "app/output_pipeline.hpp"

#include <cmath>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/render_timing.hpp"
#include "app/tui_log.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/http/errors.hpp"
#include "runtime/task_set.hpp"
#include "sys/text.hpp"

namespace tavik::app {
namespace {

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: "↑12" is
// five bytes but counts as 3.
long character_count(const std::string& text) {
    long count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

// The type of an exception_ptr can only be examined by throwing it again, so this rethrows and
// catches at once. Anything but a TransportError counts as no timeout. The pointer must not be
// null.
bool is_timeout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const runtime::http::TransportError& e) {
        return e.kind() == runtime::http::TransportErrorKind::timeout;
    } catch (...) {
        return false;
    }
}

double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A token count as a whole number, a fractional one cut toward zero.
std::string whole_number(double value) {
    double cut = std::trunc(value);
    // Cutting -0.4 gives negative zero, which would print as "-0"; comparing equal to 0 turns it
    // into a plain 0.
    return fmt::format("{:.0f}", cut == 0 ? 0.0 : cut);
}

// Three decimals without trailing zeros: 1.5, 2, 12.346, 0.
std::string seconds_figure(double seconds) {
    std::string text = fmt::format("{:.3f}", seconds);
    // The decimal point stops this loop, so zeros of the whole part survive: 10.000 becomes "10."
    // here and "10" below.
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    // A tiny negative time such as -0.0001 is formatted as "-0.000" and stripped to "-0".
    return text == "-0" ? "0" : text;
}

// Answer text and command output are visible unless blank; every other
// event shows something.
bool is_visible(const backend::AnswerEvent& event) {
    // Blank pieces are still shown and stored; they merely don't count as a sign of life for the
    // watchdog.
    if (const auto* text = std::get_if<backend::AnswerText>(&event))
        return !sys::trim(text->text).empty();
    if (const auto* output = std::get_if<backend::CommandOutput>(&event))
        return !sys::trim(output->text).empty();
    return true;
}

}  // namespace

// Joins the figures that are present with single spaces and returns nothing when there are none. A
// figure that is present but zero still appears, as "↑0".
std::optional<std::string> usage_display(const backend::Usage& usage) {
    std::string display;
    auto add = [&](std::string part) {
        if (!display.empty())
            display += ' ';
        display += part;
    };
    if (usage.input_tokens)
        add("↑" + whole_number(*usage.input_tokens));
    if (usage.output_tokens)
        add("↓" + whole_number(*usage.output_tokens));
    if (usage.seconds)
        add(seconds_figure(*usage.seconds) + "s");
    if (display.empty())
        return std::nullopt;
    return display;
}

// One stream's bookkeeping while its events are shown.
struct OutputPipeline::StreamState {
    enum class Kind { none, text, markdown, error_text };
    Kind current_kind = Kind::none;
    // Once an entry is open, exactly one of current_line and current_markdown is set. Error output
    // uses current_line too, and only current_kind tells it from ordinary text.
    std::shared_ptr<OutputEntry> current_line;
    std::shared_ptr<OutputEntry> current_markdown;
    // Text appended to the current widget since the last flush. The widget
    // holds the rest: a flush hands over only this.
    std::string pending_content;
    bool is_first_content = true;
    bool received_any_content = false;
    SteadyClock::time_point last_ui_flush_time;
    // Characters, not bytes, in pending_content. Both are reset together, and zero means there is
    // nothing to flush.
    long pending_chars = 0;
    SteadyClock::time_point last_scroll_time;
};

// Watches a stream's silence: past the notice time it shows how long the
// stream has been silent, once a second, and past the limit it gives the
// stream up. It sleeps until the next of those moments and looks again, so
// the events themselves cost nothing but noting their time.
struct OutputPipeline::Watchdog {
    Watchdog(boost::asio::any_io_executor executor, OutputSurface& surface, Patience patience,
             backend::AnswerStream& stream)
        : timer(std::move(executor)), surface(&surface), patience(patience), stream(&stream) {}

    // Takes the notice away once something visible has arrived.
    void heard_from_stream(SteadyClock::time_point t) {
        last_visible = t;
        if (notice_shown) {
            notice_shown = false;
            surface->show_waiting_notice(std::nullopt);
        }
    }

    boost::asio::steady_timer timer;
    OutputSurface* surface;
    Patience patience;
    // Not owned: it points at the stream inside consume()'s frame, and is null once consume() has
    // ended.
    backend::AnswerStream* stream;
    SteadyClock::time_point last_visible;
    bool notice_shown = false;
    // done means consume() has ended and watch() must touch nothing more; fired means watch()
    // itself gave the stream up, which consume() reads to tell that from other cancellations.
    bool done = false;
    bool fired = false;
};

// Takes the shared pointer by value so that the timer and flags outlive consume() until this
// coroutine has woken for the last time.
boost::asio::awaitable<void> OutputPipeline::watch(std::shared_ptr<Watchdog> watchdog) {
    using std::chrono::seconds;
    const Patience patience = watchdog->patience;
    // If the limit is shorter than the notice time, the stream is given up without a notice ever
    // showing.
    SteadyClock::duration wait = std::min(patience.notice_after, patience.give_up_after);
    for (;;) {
        watchdog->timer.expires_after(wait);
        // as_tuple turns a cancelled wait into a result instead of an exception. The result is
        // ignored, because done and the clock decide what happens next.
        co_await watchdog->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        // Must come before any use of the stream or surface: cancelling the timer can't call back
        // a wait that has already completed.
        if (watchdog->done)
            co_return;
        const auto silent = watchdog->surface->now() - watchdog->last_visible;
        if (silent >= patience.give_up_after) {
            watchdog->fired = true;
            watchdog->stream->cancel_waiting();
            co_return;
        }
        wait = patience.give_up_after - silent;
        if (silent >= patience.notice_after) {
            const auto whole = std::chrono::duration_cast<seconds>(silent);
            watchdog->notice_shown = true;
            watchdog->surface->show_waiting_notice(
                _("waiting for the model… {seconds} s — ctrl+c cancels",
                  {{"seconds", std::to_string(whole.count())}}));
            // Wakes at the next whole second so that the count advances evenly: after 10.3 s of
            // silence it shows 10 and sleeps 0.7 s, or less if the limit comes first.
            wait = std::min(wait, SteadyClock::duration(whole + seconds(1) - silent));
        } else {
            // Something arrived during the sleep, so only the remainder is waited for: with a
            // notice time of 10 s and 4 s of silence, 6 s more.
            wait = std::min(wait, patience.notice_after - silent);
        }
    }
}

// Returns whether any event arrived, even a blank one. A continuation rethrows cancellations and
// timeouts to its caller, while other roles report them here; other errors are rethrown for every
// role.
boost::asio::awaitable<bool> OutputPipeline::consume(backend::AnswerStream stream, Role role) {
    auto executor = co_await boost::asio::this_coro::executor;
    StreamState state;
    state.last_ui_flush_time = state.last_scroll_time = surface_.now();
    auto watchdog = std::make_shared<Watchdog>(executor, surface_, patience_, stream);
    watchdog->last_visible = state.last_ui_flush_time;
    // However the stream ends, the watchdog lets go of it and its notice goes.
    struct Release {
        Watchdog& watchdog;
        ~Release() {
            // Set before the timer is cancelled, so that watch() finds it when it wakes.
            watchdog.done = true;
            watchdog.stream = nullptr;
            watchdog.timer.cancel();
            if (watchdog.notice_shown)
                watchdog.surface->show_waiting_notice(std::nullopt);
        }
    } release{*watchdog};
    auto given_up = [&] {
        surface_.add_line(_("No response for a long time, processing stopped"));
        finish(state);
        return state.received_any_content;
    };
    try {
        // Silence counts from the request on: a model that never says
        // anything is waited for no longer than one that stopped.
        boost::asio::co_spawn(executor, watch(watchdog), boost::asio::detached);
        while (auto event = co_await stream.next()) {
            const auto t = surface_.now();
            if (is_visible(*event))
                watchdog->heard_from_stream(t);
            state.received_any_content = true;
            if (show(*event, state, t))
                maybe_scroll_to_end(state, t);
            // Let keys, timers and frames in between two events.
            co_await boost::asio::post(executor, boost::asio::use_awaitable);
            // The watchdog may have fired during the post above, when no next() was waiting to be
            // interrupted.
            if (watchdog->fired)
                co_return given_up();
        }
    } catch (...) {
        auto error = std::current_exception();
        // Giving up can surface as a cancellation as well, so fired has to be tested before the
        // general case below. Nothing in this handler may co_await, which C++ forbids inside a
        // catch block.
        if (watchdog->fired && runtime::is_cancellation(error))
            co_return given_up();
        if (runtime::is_cancellation(error)) {
            if (role == Role::continuation) {
                if (surface_.running())
                    surface_.add_line(_("🚫 MCP response cancelled"));
                throw;
            }
            tui_logger()->info("Command stream was cancelled");
            co_return state.received_any_content;
        }
        // What arrived before the failure is shown before the failure is.
        finish(state);
        if (role == Role::continuation || !is_timeout(error))
            throw;
        tui_logger()->warn("Command stream timed out");
        if (surface_.running())
            surface_.add_line(_("Request timeout, please try again later"));
        co_return state.received_any_content;
    }
    finish(state);
    co_return state.received_any_content;
}

// Returns true when the output changed and scrolling is worth considering, false when the text was
// only buffered or there was nothing to show in the output.
bool OutputPipeline::show(backend::AnswerEvent& event, StreamState& state,
                          SteadyClock::time_point now) {
    if (auto* text = std::get_if<backend::AnswerText>(&event))
        return show_piece(std::move(text->text), true, state, now);
    if (auto* output = std::get_if<backend::CommandOutput>(&event)) {
        if (output->channel == backend::OutputChannel::standard_error)
            return show_error_output(std::move(output->text), state, now);
        return show_piece(std::move(output->text), false, state, now);
    }
    if (auto* statistics = std::get_if<backend::AnswerStatistics>(&event)) {
        auto display = usage_display(statistics->usage);
        // When the surface shows the statistics in a place of its own, the output gets no entry
        // and needs no scroll.
        if (display && surface_.show_statistics_apart(*display))
            return false;
        return display && show_statistics(*display, state);
    }
    if (auto* step = std::get_if<backend::ToolStepStatus>(&event)) {
        // No value means the surface has drawn the step itself; an empty string means nothing to
        // show, and other text goes out as a plain piece.
        auto plain = surface_.show_tool_step(*step);
        if (!plain)
            return true;
        return !plain->empty() && show_piece(std::move(*plain), false, state, now);
    }
    // The last alternative left: std::get throws std::bad_variant_access if a new event type is
    // added without a branch above.
    surface_.wait_for_user(std::get<backend::WaitingForUser>(event));
    return true;
}

void OutputPipeline::flush(StreamState& state, SteadyClock::time_point now) {
    if (state.current_markdown) {
        state.current_markdown->append(state.pending_content);
    } else if (state.current_line) {
        state.current_line->append(state.pending_content);
        surface_.request_redraw();
    }
    state.pending_content.clear();
    state.last_ui_flush_time = now;
    state.pending_chars = 0;
}

void OutputPipeline::finish(StreamState& state) {
    if (state.pending_chars > 0 && (state.current_line || state.current_markdown)) {
        const auto t = surface_.now();
        flush(state, t);
        maybe_scroll_to_end(state, t);
    }
    if (state.current_markdown)
        state.current_markdown->finish();
}

// Standard error is an entry of its own: what follows it starts another.
bool OutputPipeline::show_error_output(std::string&& text, StreamState& state,
                                       SteadyClock::time_point now) {
    // The entry is about to be replaced, and text still waiting for it would be cleared below.
    if (state.pending_chars > 0)
        flush(state, now);
    state.current_line = surface_.add_error_output(std::move(text));
    state.current_markdown.reset();
    state.current_kind = StreamState::Kind::error_text;
    state.is_first_content = false;
    state.pending_content.clear();
    state.pending_chars = 0;
    state.last_ui_flush_time = now;
    return true;
}

// The statistics of an answer ("↑120 ↓45 1.5s") as a quoted paragraph below
// it, or alone when no answer is shown.
bool OutputPipeline::show_statistics(const std::string& statistics, StreamState& state) {
    using Kind = StreamState::Kind;
    // Command output still waiting would be lost with its widget.
    if (state.current_line && state.pending_chars > 0)
        flush(state, surface_.now());
    if (state.current_markdown) {
        // The blank line ends the answer's last paragraph, so the quote stands apart. Waiting text
        // goes along in the same append: "Done." becomes "Done.\n\n> ↑120 ↓45".
        state.pending_content += "\n\n> " + statistics;
        state.current_markdown->append(state.pending_content);
    } else {
        state.current_markdown = surface_.add_markdown("> " + statistics);
        state.current_line.reset();
        state.current_kind = Kind::markdown;
    }
    state.pending_content.clear();
    state.pending_chars = 0;
    state.is_first_content = false;
    surface_.end_tool_step_cluster();
    return true;
}

bool OutputPipeline::show_piece(std::string&& content, bool markdown, StreamState& state,
                                SteadyClock::time_point now) {
    using Kind = StreamState::Kind;
    const Kind kind = markdown ? Kind::markdown : Kind::text;
    const bool has_widget = state.current_kind != Kind::none;
    // Waiting text belongs to the old entry, so it goes there before the kind changes; the clear
    // below would drop it.
    if (has_widget && state.current_kind != kind && state.pending_chars > 0)
        flush(state, now);
    // The piece that opens an entry is handed over whole and never counted as pending, so the
    // start of an answer appears without delay.
    if (state.is_first_content || !has_widget || state.current_kind != kind) {
        state.is_first_content = false;
        state.pending_content.clear();
        state.pending_chars = 0;
        state.last_ui_flush_time = now;
        state.current_kind = kind;
        if (kind == Kind::markdown) {
            state.current_markdown = surface_.add_markdown(std::move(content));
            state.current_line.reset();
        } else {
            state.current_line = surface_.add_line(std::move(content));
            state.current_markdown.reset();
        }
        return true;
    }
    state.pending_chars += character_count(content);
    state.pending_content += content;
    // Whether to flush depends on the waiting characters, the seconds since the last flush and the
    // average cost of drawing Markdown. Until then the text stays in pending_content.
    if (should_flush_ui(kind == Kind::markdown, state.pending_chars,
                        seconds_between(state.last_ui_flush_time, now),
                        surface_.markdown_render_average())) {
        flush(state, now);
        return true;
    }
    return false;
}

void OutputPipeline::maybe_scroll_to_end(StreamState& state, SteadyClock::time_point now) {
    // A scroll that comes too early is dropped, not queued; a later change past the interval
    // scrolls instead.
    if (seconds_between(state.last_scroll_time, now) < STREAM_UI_FLUSH.scroll_interval)
        return;
    state.last_scroll_time = now;
    surface_.scroll_to_end();
}

}  // namespace tavik::app
