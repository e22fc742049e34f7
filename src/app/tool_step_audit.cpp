/*
 * Turns the user's answer to a waiting tool step into one audit record. The request supplies the
 * tool and its risk, and the answer decides between confirmed and refused.
 */
#include "app/tool_step_audit.hpp"

#include "app/mcp_widgets.hpp"

namespace tavik::app {

log::ToolStepAudit tool_step_audit(const backend::WaitingForUser& request, std::string agent,
                                   const backend::Json& answer) {
    log::ToolStepAudit audit;
    audit.agent = std::move(agent);
    audit.tool = request.tool_name;
    audit.risk = risk_display(request.content).value;
    bool confirmed = false;
    if (request.kind == backend::WaitingForUser::Kind::confirmation) {
        // A missing or non-boolean confirm counts as a refusal.
        const auto confirm = answer.find("confirm");
        confirmed = confirm != answer.end() && confirm->is_boolean() && confirm->get<bool>();
    } else if (answer.is_object()) {
        // {"path": "a.txt"} records path and counts as confirmed; {} records nothing and is
        // refused.
        for (const auto& [name, value] : answer.items())
            audit.parameter_names.push_back(name);
        confirmed = !audit.parameter_names.empty();
    }
    audit.decision = confirmed ? log::AuditDecision::confirmed : log::AuditDecision::refused;
    return audit;
}

}  // namespace tavik::app
