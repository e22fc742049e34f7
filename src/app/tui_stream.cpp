// The output pipeline: the pieces of one submitted line become plain lines
// and Markdown views in the output area, flushed at throttled moments.

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/error_messages.hpp"
#include "app/tui.hpp"
#include "backend/vorla/client.hpp"
#include "backend/vorla/exceptions.hpp"
#include "backend/vorla/mcp_helpers.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/http/errors.hpp"
#include "runtime/task_set.hpp"

namespace tavik::app {
namespace {

log::Logger logger() {
    return log::get_logger("tavik.app.tui");
}

bool has_visible_text(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

long character_count(const std::string& text) {
    long count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

bool is_timeout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const runtime::http::TransportError& e) {
        return e.kind() == runtime::http::TransportErrorKind::timeout;
    } catch (...) {
        return false;
    }
}

// Ends `processing` when the line's task ends, however it ends.
struct ProcessingGuard {
    bool& processing;
    std::function<void()> redraw;
    ~ProcessingGuard() {
        processing = false;
        redraw();
    }
};

}  // namespace

boost::asio::awaitable<void> IntelligentTerminal::_process_command(std::string line) {
    ProcessingGuard guard{processing, [this] { request_redraw(); }};
    try {
        // A named stream, not a temporary inside the co_await: g++ 12
        // destroys such temporaries (and their default arguments) twice.
        auto& client = get_llm_client();
        // Step progress of an earlier answer must not continue into this one.
        if (auto* corvel = dynamic_cast<vorla::VorlaChatClient*>(&client))
            corvel->stream_processor().reset_status_tracking();
        auto stream = tool::process_command(io_.get_executor(), line, client);
        bool received = co_await consume_stream(std::move(stream));
        if (!received && running_) {
            add_line(_("No response received, please check network connection or try again later"));
        }
    } catch (...) {
        auto error = std::current_exception();
        if (runtime::is_cancellation(error)) {
            logger()->info("Command processing cancelled");
        } else {
            log::log_exception(logger(), "Command processing error occurred");
            _display_error_in_ui(error);
        }
    }
    if (running_)
        _focus_current_input_widget();
}

boost::asio::awaitable<bool> IntelligentTerminal::consume_stream(tool::OutputStream stream) {
    StreamState state;
    state.last_content_time = state.last_ui_flush_time = state.last_scroll_time = now();
    try {
        while (auto piece = co_await stream.next()) {
            state.received_any_content = true;
            double t = now();
            if (has_visible_text(piece->content))
                state.last_content_time = t;
            if (_check_timeouts(t, state))
                break;
            if (_process_stream_content(piece->content, state, piece->is_llm_output, t)) {
                _maybe_scroll_to_end(state, t);
            }
            // Let keys, timers and frames in between two pieces.
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
        }
    } catch (...) {
        auto error = std::current_exception();
        if (runtime::is_cancellation(error)) {
            logger()->info("Command stream was cancelled");
            co_return state.received_any_content;
        }
        if (!is_timeout(error))
            throw;
        logger()->warn("Command stream timed out");
        if (running_)
            add_line(_("Request timeout, please try again later"));
        co_return state.received_any_content;
    }
    if (state.pending_chars > 0 && (state.current_line || state.current_markdown)) {
        double t = now();
        flush(state, t);
        _maybe_scroll_to_end(state, t);
    }
    co_return state.received_any_content;
}

bool IntelligentTerminal::_check_timeouts(double now_seconds, StreamState& state) {
    if (state.received_any_content &&
        now_seconds - state.last_content_time > state.no_content_timeout) {
        add_line(_("No response for a long time, processing stopped"));
        return true;
    }
    return false;
}

void IntelligentTerminal::flush(StreamState& state, double now_seconds) {
    if (state.current_markdown) {
        state.current_markdown->update_markdown(state.current_content);
    } else if (state.current_line) {
        state.current_line->update(state.current_content);
        request_redraw();
    }
    state.last_ui_flush_time = now_seconds;
    state.pending_chars = 0;
}

bool IntelligentTerminal::_process_stream_content(const std::string& content, StreamState& state,
                                                  bool is_llm_output, double now_seconds) {
    using Kind = StreamState::Kind;
    if (is_llm_output && content.starts_with(vorla::LLM_STATS_PREFIX)) {
        std::string stats = content.substr(vorla::LLM_STATS_PREFIX.size());
        auto first = stats.find_first_not_of(" \t\r\n");
        if (first == std::string::npos)
            return false;
        stats = stats.substr(first, stats.find_last_not_of(" \t\r\n") - first + 1);
        if (state.current_markdown) {
            state.current_content += "\n\n> " + stats;
            state.current_markdown->update_markdown(state.current_content);
        } else {
            state.current_content = "> " + stats;
            state.current_markdown = add_markdown(state.current_content);
            state.current_line.reset();
            state.current_kind = Kind::markdown;
        }
        state.pending_chars = 0;
        state.is_first_content = false;
        return true;
    }
    const Kind kind = is_llm_output ? Kind::markdown : Kind::text;
    const bool has_widget = state.current_kind != Kind::none;
    if (has_widget && state.current_kind != kind && state.pending_chars > 0)
        flush(state, now_seconds);
    if (state.is_first_content || !has_widget || state.current_kind != kind) {
        state.is_first_content = false;
        state.current_content = content;
        state.pending_chars = 0;
        state.last_ui_flush_time = now_seconds;
        state.current_kind = kind;
        if (kind == Kind::markdown) {
            state.current_markdown = add_markdown(content);
            state.current_line.reset();
        } else {
            state.current_line = add_line(content);
            state.current_markdown.reset();
        }
        return true;
    }
    state.current_content += content;
    state.pending_chars += character_count(content);
    if (should_flush_ui(kind == Kind::markdown, state.pending_chars,
                        now_seconds - state.last_ui_flush_time, markdown_timing_.average())) {
        flush(state, now_seconds);
        return true;
    }
    return false;
}

void IntelligentTerminal::_maybe_scroll_to_end(StreamState& state, double now_seconds) {
    if (now_seconds - state.last_scroll_time < STREAM_UI_FLUSH.scroll_interval)
        return;
    state.last_scroll_time = now_seconds;
    _scroll_to_end();
}

void IntelligentTerminal::_scroll_to_end() {
    int generation = render_generation_;
    loop_.after_refresh([this, generation] {
        if (generation == render_generation_)
            output_.scroll_to_end();
    });
    request_redraw();
}

void IntelligentTerminal::_bump_render_generation(const char* reason) {
    ++render_generation_;
    logger()->debug("[TUI] Bump render generation to {} ({})", render_generation_, reason);
}

void IntelligentTerminal::_cancel_pending_output_renders() {
    for (auto& view : markdown_outputs_)
        view->cancel_pending_render();
}

void IntelligentTerminal::_display_error_in_ui(std::exception_ptr error) {
    if (!running_)
        return;
    try {
        std::string message;
        try {
            std::rethrow_exception(error);
        } catch (const vorla::VorlaAPIError& e) {
            message = format_error_message(e.what(), "VorlaAPIError", e.status_code(), e.message());
        } catch (const std::exception& e) {
            message = format_error_message(e.what(), typeid(e).name());
        } catch (...) {
            message = format_error_message("unknown error", "");
        }
        add_line(vorla::format_error_message(message));
        _scroll_to_end();
    } catch (const std::exception&) {
        log::log_exception(logger(), "无法在UI中显示错误信息");
    }
}

}  // namespace tavik::app
