#pragma once

// What the stand-in's OpenAI-compatible model answers to a chat request:
// a tool call when the request offers tools, JSON when it asks for JSON,
// and otherwise the rich Markdown answer, which echoes the question and
// says how much history came with it.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tavik::standin {

// The request cannot be answered; the text says why.
class BadCompletionRequest : public std::invalid_argument {
  public:
    BadCompletionRequest(int status, const std::string& message)
        : std::invalid_argument(message), status(status) {}
    int status;
};

struct ToolCall {
    std::string name;
    bool legacy_function = false;  // asked through "functions", not "tools"
};

struct Completion {
    std::string model;
    std::string content;  // empty for a tool call
    std::optional<ToolCall> tool_call;
    std::chrono::milliseconds piece_delay{0};  // between streamed pieces
    std::size_t piece_chars = 0;               // 0: a line per streamed piece
    int prompt_tokens = 0;
    int completion_tokens = 0;

    std::string finish_reason() const;
};

// How plain answers are chosen and cut for streaming.
struct AnswerSettings {
    std::optional<std::string> fixed_text;  // replaces the Markdown answer
    std::size_t piece_chars = 0;            // 0: a line per streamed piece
};

// Throws BadCompletionRequest.
Completion complete(const nlohmann::json& request, const AnswerSettings& answers = {});

}  // namespace tavik::standin
