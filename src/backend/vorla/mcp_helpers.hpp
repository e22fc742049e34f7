#pragma once

// In-band tags of tool-step messages. An answer stream of the agent service
// carries, besides model text, one progress chunk per tool-step event: a tag
// naming the step (and whether it replaces the step's earlier line) followed
// by a message built from the templates below, plus a statistics chunk.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::vorla {

namespace MCPTags {
inline constexpr std::string_view MCP_PREFIX = "[MCP:";
inline constexpr std::string_view REPLACE_PREFIX = "[REPLACE:";
inline constexpr std::string_view TAG_SUFFIX = "]";
}  // namespace MCPTags

inline constexpr std::string_view LLM_STATS_PREFIX = "[LLM_STATS]";

namespace MCPEmojis {
inline constexpr std::string_view INIT = "\U0001F527";
inline constexpr std::string_view INPUT = "\U0001F4E5";
inline constexpr std::string_view OUTPUT = "\u2705";
inline constexpr std::string_view CANCEL = "\u23F9\uFE0F";
inline constexpr std::string_view ERROR = "\u274C";
inline constexpr std::string_view WAITING_START = "\u23F8\uFE0F";
inline constexpr std::string_view WAITING_PARAM = "\U0001F4DD";
inline constexpr std::string_view THOUGHT = "\U0001F4AD";
}  // namespace MCPEmojis

namespace MCPEventTypes {
inline constexpr std::string_view STEP_INIT = "step.init";
inline constexpr std::string_view STEP_INPUT = "step.input";
inline constexpr std::string_view STEP_OUTPUT = "step.output";
inline constexpr std::string_view STEP_CANCEL = "step.cancel";
inline constexpr std::string_view STEP_ERROR = "step.error";
inline constexpr std::string_view STEP_WAITING_FOR_START = "step.waiting_for_start";
inline constexpr std::string_view STEP_WAITING_FOR_PARAM = "step.waiting_for_param";
inline constexpr std::array<std::string_view, 7> ALL_STEP_EVENTS = {STEP_INIT,
                                                                    STEP_INPUT,
                                                                    STEP_OUTPUT,
                                                                    STEP_CANCEL,
                                                                    STEP_ERROR,
                                                                    STEP_WAITING_FOR_START,
                                                                    STEP_WAITING_FOR_PARAM};
inline constexpr std::array<std::string_view, 3> FINAL_STATE_EVENTS = {STEP_OUTPUT, STEP_CANCEL,
                                                                       STEP_ERROR};
inline constexpr const auto& PROGRESS_MESSAGE_EVENTS = ALL_STEP_EVENTS;
bool is_step_event(std::string_view event);
bool is_final_state_event(std::string_view event);
}  // namespace MCPEventTypes

namespace MCPRiskLevels {
inline constexpr std::string_view LOW = "low";
inline constexpr std::string_view MEDIUM = "medium";
inline constexpr std::string_view HIGH = "high";
inline constexpr std::string_view UNKNOWN = "unknown";
// Coloured dot and the translated level; anything unknown shows as unknown.
std::string get_risk_display(std::string_view level);
}  // namespace MCPRiskLevels

// Text fragments, translated on every call so a change of language shows at once.
namespace MCPTextFragments {
std::string init_tool();
std::string tool_word();
std::string executing();
std::string completed();
std::string cancelled();
std::string failed();
std::string waiting_confirm();
std::string waiting_param();
}  // namespace MCPTextFragments

namespace MCPMessageTemplates {
std::string init_indicator();
std::string input_indicator();
std::string executing_indicator();
std::string output_indicator();
std::string completed_indicator();
std::string cancel_indicator();
std::string cancelled_indicator();
std::string error_indicator();
std::string failed_indicator();
std::string waiting_start_indicator();
std::string waiting_param_indicator();

std::string init_message(std::string_view name);
std::string input_message(std::string_view name);
std::string output_message(std::string_view name);
std::string cancel_message(std::string_view name);
std::string error_message(std::string_view name);
std::string waiting_start_message(std::string_view name, std::string_view risk_info,
                                  std::string_view reason);
std::string waiting_param_message(std::string_view name, std::string_view message);
}  // namespace MCPMessageTemplates

namespace MCPIndicators {
std::vector<std::string> all_indicators();
std::vector<std::string> final_indicators();
inline constexpr std::array<std::string_view, 7> PROGRESS_INDICATORS = {
    MCPEmojis::INIT,  MCPEmojis::INPUT,         MCPEmojis::OUTPUT,       MCPEmojis::CANCEL,
    MCPEmojis::ERROR, MCPEmojis::WAITING_START, MCPEmojis::WAITING_PARAM};
}  // namespace MCPIndicators

struct MCPTagInfo {
    std::string identifier;
    std::optional<std::string> tool_name;

    std::string display_name() const { return tool_name ? *tool_name : identifier; }
    bool operator==(const MCPTagInfo&) const = default;
};

// "[MCP:id|name]" (or "[REPLACE:...]"); "|" and "]" inside the values are
// written as their full-width forms so the tag stays parseable.
std::string create_mcp_tag(std::string_view tool_name,
                           std::optional<std::string_view> step_id = std::nullopt,
                           bool is_replace = false);

// The tag in `content` (a replace tag wins wherever it stands) and the
// content without it, trimmed; no tag: nothing, and the content unchanged.
std::pair<std::optional<MCPTagInfo>, std::string> extract_mcp_tag(std::string_view content);

// A tool-step message opens with its tag; the stream processor writes no
// other kind. Indicator words are not enough: answer text says "completed"
// or "running..." often, and would then lose its Markdown.
bool is_mcp_message(std::string_view content);
bool is_final_mcp_message(std::string_view content);

std::string format_error_message(std::string_view error_text);
std::string format_tool_message(std::string_view tool_name, std::string_view status,
                                bool use_emoji = true);

}  // namespace tavik::vorla
