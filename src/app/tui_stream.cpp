// The processing task of a submitted line and what the application does
// around its output: scrolling, render generations and errors.

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/error_messages.hpp"
#include "app/tui.hpp"
#include "app/tui_log.hpp"
#include "backend/vorla/client.hpp"
#include "backend/vorla/exceptions.hpp"
#include "backend/vorla/mcp_helpers.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/http/errors.hpp"
#include "runtime/task_set.hpp"
#include "sys/text.hpp"

namespace tavik::app {
namespace {

// Ends `processing` when the line's task ends, however it ends.
struct ProcessingGuard {
    // A reference to the application's flag, which must outlive the guard. The guard only clears
    // it; setting it is left to whoever starts the task.
    bool& processing;
    std::function<void()> redraw;
    ~ProcessingGuard() {
        // Cleared before the redraw is requested, so that the next frame shows the finished state.
        processing = false;
        redraw();
    }
};

// The user-facing message for an error a task ended with.
std::string describe_error(std::exception_ptr error) {
    // The first matching handler wins, so the specific types stand before std::exception. An API
    // error also passes on its status code and the service's message; anything not derived from
    // std::exception gets a fixed text.
    try {
        std::rethrow_exception(error);
    } catch (const vorla::VorlaAPIError& e) {
        return format_error_message(e.what(), ErrorKind::other, e.status_code(), e.message());
    } catch (const runtime::http::HttpStatusError& e) {
        return format_error_message(e.what(), ErrorKind::http_status);
    } catch (const runtime::http::UnexpectedAnswerError& e) {
        return format_error_message(e.what(), ErrorKind::unexpected_answer);
    } catch (const std::exception& e) {
        return format_error_message(e.what(), ErrorKind::other);
    } catch (...) {
        return format_error_message("unknown error", ErrorKind::other);
    }
}

}  // namespace

// Runs one submitted line and shows its output. Errors end here: cancellation is only logged and
// others are displayed, so neither reaches the code that started the task. The line is taken by
// value so that it lives in the coroutine's frame across suspensions.
boost::asio::awaitable<void> IntelligentTerminal::process_line(std::string line) {
    // Declared first so that it is destroyed last, after the stream and options are gone, on each
    // way out.
    ProcessingGuard guard{processing, [this] { request_redraw(); }};
    try {
        // A named stream, not a temporary inside the co_await: g++ 12
        // destroys such temporaries (and their default arguments) twice.
        auto& client = get_llm_client();
        // Step progress of an earlier answer must not continue into this one.
        if (auto* corvel = dynamic_cast<vorla::VorlaChatClient*>(&client))
            corvel->stream_processor().reset_status_tracking();
        tool::CommandOptions options;
        options.terminal = &runtime_;  // lines that need the terminal get it
        auto stream = tool::process_command(runtime_.executor(), line, client, options);
        bool received = co_await pipeline_.consume_stream(std::move(stream));
        // The notice is for a stream that ended without output; while the application is shutting
        // down it is left out.
        if (!received && running_) {
            add_line(_("No response received, please check network connection or try again later"));
        }
    } catch (...) {
        auto error = std::current_exception();
        if (runtime::is_cancellation(error)) {
            tui_logger()->info("Command processing cancelled");
        } else {
            log::log_exception(tui_logger(), "Command processing error occurred");
            display_error_in_ui(error);
        }
    }
    if (running_)
        focus_current_input_widget();
}

boost::asio::awaitable<void> IntelligentTerminal::send_mcp_answer(Json answer) {
    ProcessingGuard guard{processing, [this] { request_redraw(); }};
    // Only this type of client can send the answer. With another one the task reports that and
    // ends, and the guard still clears the flag.
    auto* corvel = dynamic_cast<vorla::VorlaChatClient*>(&get_llm_client());
    if (!corvel) {
        tui_logger()->error("当前客户端不支持 MCP 响应功能");
        add_line(_("❌ Current client does not support MCP response"));
        co_return;
    }
    try {
        auto stream = corvel->send_mcp_response(std::move(answer));
        auto continuation = stream_continuation(std::move(stream));
        bool received = co_await std::move(continuation);
        // An answer with no visible content would leave the user without any sign that it was
        // sent.
        if (!received)
            add_line(_("💡 MCP response sent"));
    } catch (...) {
        auto error = std::current_exception();
        // Unlike process_line(), cancellation goes on to the caller; stream_continuation() has
        // already shown its line for it.
        if (runtime::is_cancellation(error))
            throw;
        log::log_exception(tui_logger(), "发送 MCP 响应失败");
        try {
            const std::string message = describe_error(error);
            add_line(_("❌ Failed to send MCP response: {error}", {{"error", message}}));
            scroll_output_to_end();
        } catch (const std::exception&) {
            log::log_exception(tui_logger(), "无法显示错误信息");
        }
    }
    if (running_)
        focus_current_input_widget();
}

// The service's answer after the user's: statuses of the waiting step go on
// in the same progress block, since neither the step tracking nor the
// tool-step display is reset.
boost::asio::awaitable<bool> IntelligentTerminal::stream_continuation(backend::TextStream stream) {
    StreamState state;
    // All three clocks start at the present, so the first intervals are measured from here and not
    // from zero.
    state.last_content_time = state.last_ui_flush_time = state.last_scroll_time = now();
    try {
        while (auto piece = co_await stream.next()) {
            // Blank pieces are dropped before anything is recorded, so a stream made only of white
            // space returns false.
            if (sys::trim(*piece).empty())
                continue;
            state.received_any_content = true;
            const double t = now();
            state.last_content_time = t;
            if (pipeline_.check_timeouts(t, state))
                break;
            // A piece with an MCP tag reports on a tool step; one without a tag is treated as
            // answer text.
            const bool is_answer_text = !vorla::extract_mcp_tag(*piece).first.has_value();
            if (pipeline_.process_stream_content(*piece, state, is_answer_text, t))
                pipeline_.maybe_scroll_to_end(state, t);
            // Goes through the executor's queue after each piece, so that other handlers get a
            // turn even when the next piece is already available.
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
        }
    } catch (...) {
        // Adds the line only while the application runs, but rethrows in every case so that the
        // caller can end the task properly.
        if (runtime::is_cancellation(std::current_exception()) && running_)
            add_line(_("🚫 MCP response cancelled"));
        throw;
    }
    // Text still held back when the stream ends would otherwise never appear. It needs an open
    // line or Markdown block to go into.
    if (state.pending_chars > 0 && (state.current_line || state.current_markdown)) {
        const double t = now();
        pipeline_.flush(state, t);
        pipeline_.maybe_scroll_to_end(state, t);
    }
    co_return state.received_any_content;
}

void IntelligentTerminal::scroll_output_to_end() {
    // The scroll waits for a refresh so that it works on the new layout. If the generation moves
    // in between, say from 4 to 5, the request is outdated and dropped.
    int generation = render_generation_;
    loop_.after_refresh([this, generation] {
        if (generation == render_generation_)
            output_.scroll_to_end();
    });
    request_redraw();
}

// Makes scrolls already queued by scroll_output_to_end() void, since they compare against the
// number they captured.
void IntelligentTerminal::bump_render_generation(const char* reason) {
    ++render_generation_;
    tui_logger()->debug("[TUI] Bump render generation to {} ({})", render_generation_, reason);
}

void IntelligentTerminal::cancel_pending_output_renders() {
    for (auto& view : markdown_outputs_)
        view->cancel_pending_render();
}

void IntelligentTerminal::display_error_in_ui(std::exception_ptr error) {
    if (!running_)
        return;
    try {
        add_line(vorla::format_error_message(describe_error(error)));
        scroll_output_to_end();
    } catch (const std::exception&) {
        log::log_exception(tui_logger(), "无法在UI中显示错误信息");
    }
}

}  // namespace tavik::app
