// The processing task of a submitted line and what the application does
// around its output: scrolling, render generations and errors.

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

boost::asio::awaitable<void> IntelligentTerminal::process_line(std::string line) {
    ProcessingGuard guard{processing, [this] { request_redraw(); }};
    try {
        // A named stream, not a temporary inside the co_await: g++ 12
        // destroys such temporaries (and their default arguments) twice.
        auto& client = get_llm_client();
        // Step progress of an earlier answer must not continue into this one.
        if (auto* corvel = dynamic_cast<vorla::VorlaChatClient*>(&client))
            corvel->stream_processor().reset_status_tracking();
        auto stream = tool::process_command(runtime_.executor(), line, client);
        bool received = co_await pipeline_.consume_stream(std::move(stream));
        if (!received && running_) {
            add_line(_("No response received, please check network connection or try again later"));
        }
    } catch (...) {
        auto error = std::current_exception();
        if (runtime::is_cancellation(error)) {
            logger()->info("Command processing cancelled");
        } else {
            log::log_exception(logger(), "Command processing error occurred");
            display_error_in_ui(error);
        }
    }
    if (running_)
        focus_current_input_widget();
}

void IntelligentTerminal::scroll_output_to_end() {
    int generation = render_generation_;
    loop_.after_refresh([this, generation] {
        if (generation == render_generation_)
            output_.scroll_to_end();
    });
    request_redraw();
}

void IntelligentTerminal::bump_render_generation(const char* reason) {
    ++render_generation_;
    logger()->debug("[TUI] Bump render generation to {} ({})", render_generation_, reason);
}

void IntelligentTerminal::cancel_pending_output_renders() {
    for (auto& view : markdown_outputs_)
        view->cancel_pending_render();
}

void IntelligentTerminal::display_error_in_ui(std::exception_ptr error) {
    if (!running_)
        return;
    try {
        std::string message;
        try {
            std::rethrow_exception(error);
        } catch (const vorla::VorlaAPIError& e) {
            message =
                format_error_message(e.what(), ErrorKind::other, e.status_code(), e.message());
        } catch (const runtime::http::HttpStatusError& e) {
            message = format_error_message(e.what(), ErrorKind::http_status);
        } catch (const runtime::http::UnexpectedAnswerError& e) {
            message = format_error_message(e.what(), ErrorKind::unexpected_answer);
        } catch (const std::exception& e) {
            message = format_error_message(e.what(), ErrorKind::other);
        } catch (...) {
            message = format_error_message("unknown error", ErrorKind::other);
        }
        add_line(vorla::format_error_message(message));
        scroll_output_to_end();
    } catch (const std::exception&) {
        log::log_exception(logger(), "无法在UI中显示错误信息");
    }
}

}  // namespace tavik::app
