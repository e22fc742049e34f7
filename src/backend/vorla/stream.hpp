#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "backend/answer_event.hpp"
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

// Turns the service's event stream into the events of an answer: text,
// tool-step statuses, the request of a step that waits for the user, and the
// answer's statistics.
class VorlaStreamProcessor {
  public:
    // What the processing needs of its client.
    struct Hooks {
        // Called with every non-empty conversation id an event announces.
        std::function<void(const std::string&)> on_conversation_id;
    };

    VorlaStreamProcessor();

    // One line of the stream as an event, or nothing for a line that carries
    // none (blank, not "data: ", not a JSON object).
    std::optional<VorlaStreamEvent> parse_line(std::string_view line) const;

    // Reads `lines` to their end (or an end event) and writes the answer's
    // events to `out`; an answer without any gets the no-content text.
    boost::asio::awaitable<void> process(runtime::http::LineStream& lines,
                                         backend::AnswerWriter& out, const Hooks& hooks) const;

  private:
    log::Logger logger_;
};

// The step's status in an event; nothing for events that are not steps.
std::optional<backend::ToolStepStatus> step_status(const VorlaStreamEvent& event);

// The request of a step that waits for the user; nothing for other events.
std::optional<backend::WaitingForUser> waiting_request(const VorlaStreamEvent& event);

// The figures in an event's metadata ("inputTokens", "outputTokens",
// "timeCost", each only when it is a number).
backend::Usage usage_of(const Json& metadata);

// The statistics of the final "executor.stop" event, else nothing.
std::optional<backend::AnswerStatistics> answer_statistics(const VorlaStreamEvent& event);

}  // namespace tavik::vorla
