#pragma once

// An answer as the program passes it on: a stream of typed events. The
// clients and the command processor make them; only the view turns them
// into the texts, emoji and icons the user sees.

#include <optional>
#include <string>
#include <variant>

#include "backend/models.hpp"
#include "runtime/stream.hpp"

namespace tavik::backend {

// Model text, shown as Markdown.
struct AnswerText {
    std::string text;
};

enum class OutputChannel { standard_output, standard_error };

// What a local command printed, and the processor's status lines about it,
// shown as they are.
struct CommandOutput {
    std::string text;
    OutputChannel channel = OutputChannel::standard_output;
};

// Token and time figures of a step or of a whole answer; each may be missing.
struct Usage {
    std::optional<double> input_tokens;
    std::optional<double> output_tokens;
    std::optional<double> seconds;

    bool empty() const { return !input_tokens && !output_tokens && !seconds; }
};

enum class StepState { starting, running, waiting, completed, cancelled, failed };

// A tool step of an agent's answer reported a new state.
struct ToolStepStatus {
    // The step's line in the progress display: later statuses with the same
    // line replace it. Empty when the status has no line of its own and is
    // shown with the surrounding plain output.
    std::string line;
    std::string tool_name;
    StepState state = StepState::starting;
    // Figures of a step that has ended; empty otherwise.
    Usage usage;
};

// The figures of the whole answer, shown below it.
struct AnswerStatistics {
    Usage usage;
};

// A step waits for the user: a confirmation of a tool call, or parameters
// the tool lacks. The answer is sent once the stream that asked has ended.
struct WaitingForUser {
    enum class Kind { confirmation, parameters };
    Kind kind = Kind::confirmation;
    std::string tool_name;
    // The conversation the answer goes to.
    std::string conversation_id;
    // The service's own fields: "risk" and "reason" of a confirmation,
    // "message" and "params" of a parameter request.
    Json content = Json::object();
};

using AnswerEvent =
    std::variant<AnswerText, CommandOutput, ToolStepStatus, AnswerStatistics, WaitingForUser>;

using AnswerStream = runtime::Stream<AnswerEvent>;
using AnswerWriter = runtime::StreamWriter<AnswerEvent>;

}  // namespace tavik::backend
