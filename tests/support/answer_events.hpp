#pragma once

// Answer events as short texts, so a test can compare a whole answer in one
// line: text as it is, everything else in brackets.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "backend/answer_event.hpp"

namespace tavik::testing {

inline std::string describe_usage(const backend::Usage& usage) {
    std::string text;
    if (usage.input_tokens)
        text += fmt::format(" ↑{}", *usage.input_tokens);
    if (usage.output_tokens)
        text += fmt::format(" ↓{}", *usage.output_tokens);
    if (usage.seconds)
        text += fmt::format(" {}s", *usage.seconds);
    return text;
}

inline const char* state_name(backend::StepState state) {
    switch (state) {
        case backend::StepState::starting:
            return "starting";
        case backend::StepState::running:
            return "running";
        case backend::StepState::waiting:
            return "waiting";
        case backend::StepState::completed:
            return "completed";
        case backend::StepState::cancelled:
            return "cancelled";
        case backend::StepState::failed:
            return "failed";
    }
    return "?";
}

// "text", "[out text]", "[step line|tool state ↑1 ↓2 3s]", "[stats ↑1 ↓2 3s]",
// "[confirm tool conversation]" or "[params tool conversation]".
inline std::string describe(const backend::AnswerEvent& event) {
    if (const auto* text = std::get_if<backend::AnswerText>(&event))
        return text->text;
    if (const auto* output = std::get_if<backend::CommandOutput>(&event))
        return "[out " + output->text + "]";
    if (const auto* step = std::get_if<backend::ToolStepStatus>(&event)) {
        return "[step " + step->line + "|" + step->tool_name + " " + state_name(step->state) +
               describe_usage(step->usage) + "]";
    }
    if (const auto* statistics = std::get_if<backend::AnswerStatistics>(&event))
        return "[stats" + describe_usage(statistics->usage) + "]";
    const auto& waiting = std::get<backend::WaitingForUser>(event);
    return std::string(waiting.kind == backend::WaitingForUser::Kind::confirmation ? "[confirm "
                                                                                   : "[params ") +
           waiting.tool_name + " " + waiting.conversation_id + "]";
}

}  // namespace tavik::testing
