#pragma once

// The audit record of the user's answer to a waiting tool step: who asked
// (agent, tool, risk), the decision, and the names of the parameters
// concerned, never their values.

#include <string>

#include "backend/answer_event.hpp"
#include "log/audit.hpp"

namespace tavik::app {

// `answer` is what goes to the service: {"confirm": bool} for a
// confirmation, the values by name for a parameter request. Parameters sent
// without any value are a refusal: the service hears the same as a cancel.
log::ToolStepAudit tool_step_audit(const backend::WaitingForUser& request, std::string agent,
                                   const backend::Json& answer);

}  // namespace tavik::app
