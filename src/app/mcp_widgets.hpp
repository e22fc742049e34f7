#pragma once

// What the output area and the input line show while an agent runs tools:
// progress blocks with one line per step, the confirmation widget that asks
// whether a risky tool may run, and the parameter widget that asks for the
// values a tool is missing.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/output_widgets.hpp"
#include "app/ui/ftxui_fwd.hpp"
#include "backend/answer_event.hpp"
#include "tool/risk/risk.hpp"

namespace tavik::app {

using Json = backend::Json;

// A Markdown view holding one line per tool step, in the order the steps
// first appeared; a later status of a step replaces its line.
class MCPProgressBlock {
  public:
    explicit MCPProgressBlock(std::shared_ptr<MarkdownOutput> view) : view_(std::move(view)) {}

    void upsert_step(const std::string& identifier, std::string text);
    // The non-empty step texts, one paragraph each.
    std::string markdown() const;
    const std::shared_ptr<MarkdownOutput>& view() const { return view_; }

  private:
    std::shared_ptr<MarkdownOutput> view_;
    std::vector<std::pair<std::string, std::string>> steps_;
    std::map<std::string, std::size_t> index_;
};

// The user's answer to a confirmation request.
struct MCPConfirmResult {
    bool confirmed = false;
    std::string conversation_id;
};

// The user's answer to a parameter request; no params means cancelled.
struct MCPParameterResult {
    std::optional<Json> params;
    std::string conversation_id;
};

struct RiskDisplay {
    std::string value;  // the risk as the service named it, "unknown" when missing
    std::string icon;
    std::string text;
};

// The risk of a waiting step from its content's "risk".
RiskDisplay risk_display(const Json& content);

// The parameters of a waiting step's content that still need a value (null
// or empty text), in their order.
std::vector<std::string> missing_parameters(const Json& content);

// The typed values by name, trimmed; empty values are left out.
Json collect_parameters(const std::vector<std::string>& names,
                        const std::vector<std::string>& values);

inline constexpr const char* MCP_CONFIRM_ID = "mcp-confirm";
inline constexpr const char* MCP_PARAMETER_ID = "mcp-parameter";

// What a confirmation asks about: a first line (styled `info_style` on top
// of ".confirm-info"), further lines of detail, and which button has the
// focus at first.
struct ConfirmPrompt {
    std::string info;
    std::string info_style;
    std::vector<std::string> details;
    bool focus_cancel = false;
};

// The prompt with "✓ 确认" and "✗ 取消": y confirms, n or escape refuses,
// enter presses the focused button, tab moves between the buttons; clicks
// work too. `answer` gets true for a confirmation.
ftxui::Component ConfirmWidget(ConfirmPrompt prompt, std::function<void(bool)> answer);

// The confirmation of a risky command line: its risk, the line as the shell
// gets it and one reason per line. A high risk puts the focus on the refusal.
ConfirmPrompt command_risk_prompt(const std::string& line, const tool::risk::RiskAssessment& risk);

// "🔧 step risk" as a ConfirmWidget with the focus on the confirmation.
ftxui::Component MCPConfirmWidget(const backend::WaitingForUser& request,
                                  std::function<void(MCPConfirmResult)> on_result);

// One input per missing parameter with "✓ 提交" and "✗ 取消"; the fields
// scroll when they do not fit, and escape cancels as "✗ 取消" does.
ftxui::Component MCPParameterWidget(const backend::WaitingForUser& request,
                                    std::function<void(MCPParameterResult)> on_result);

}  // namespace tavik::app
