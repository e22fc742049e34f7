#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "backend/mcp_handler.hpp"
#include "backend/vorla/models.hpp"
#include "backend/vorla/text_event_scanner.hpp"
#include "log/manager.hpp"
#include "runtime/http/line_stream.hpp"
#include "runtime/stream.hpp"

namespace tavik::vorla {

// Shown exactly as written in every language.
inline constexpr std::string_view SERVICE_ERROR_TEXT = "后端服务出现错误，请稍后重试。";
inline constexpr std::string_view SENSITIVE_CONTENT_TEXT = "响应内容包含敏感信息，已被系统屏蔽。";
inline constexpr std::string_view NO_CONTENT_TEXT = "服务暂时无法响应，请稍后重试。";

// Turns the service's event stream into the chunks of an answer: text,
// tagged tool-step progress messages and a statistics chunk. It remembers
// the steps that are still running, so that each later message of a step
// replaces the step's line instead of opening another.
class VorlaStreamProcessor {
  public:
    // What the processing needs of its client.
    struct Hooks {
        // Called with every non-empty conversation id an event announces.
        std::function<void(const std::string&)> on_conversation_id;
        // Awaited for the two interactive step events before reading on.
        backend::MCPEventHandler* mcp_handler = nullptr;
    };

    VorlaStreamProcessor();

    // One line of the stream as an event, or nothing for a line that carries
    // none (blank, not "data: ", not a JSON object).
    std::optional<VorlaStreamEvent> parse_line(std::string_view line) const;

    // Reads `lines` to their end (or an end event) and writes the answer's
    // chunks to `out`; an answer without any chunk gets the no-content text.
    boost::asio::awaitable<void> process(runtime::http::LineStream& lines,
                                         runtime::StreamWriter<std::string>& out,
                                         const Hooks& hooks);

    // The progress message of a step event, tagged when it belongs to a
    // step; nothing for other events.
    std::optional<std::string> step_status_text(const VorlaStreamEvent& event);

    // Forgets every running step; a new prompt starts with fresh lines.
    void reset_status_tracking() { tracking_.clear(); }

  private:
    // A "text.add" event read without a JSON document, its text appended
    // to `text`; nothing when the line needs the full parse.
    static std::optional<TextAddEvent> append_fast_text(TextEventReader& reader,
                                                        std::string_view line, std::string& text);
    boost::asio::awaitable<void> write_pending(std::string& pending,
                                               runtime::StreamWriter<std::string>& out);

    struct TrackedStep {
        std::string message;
        std::string step_id;
        std::string step_name;
    };

    std::string progress_form(std::string_view event_type, const std::string& name,
                              const std::string& step_id, std::string message);

    std::unordered_map<std::string, TrackedStep> tracking_;
    log::Logger logger_;
};

// "↑in ↓out 1.5s" from an event's metadata; nothing when none of the three
// figures is there.
std::optional<std::string> format_metadata(const Json& metadata);

// `message` with "  [ display ]" put before its trailing line feeds.
std::string append_statistics(std::string_view message, std::string_view display);

// The statistics chunk of the final "executor.stop" event, else nothing.
std::optional<std::string> statistics_chunk(const VorlaStreamEvent& event);

}  // namespace tavik::vorla
