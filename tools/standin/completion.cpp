/*
 * Builds the complete answer to one chat completion request, without sending it. complete checks
 * the model and the messages, gathers the question and a size estimate, and then settles on one
 * kind of answer: a tool call, a JSON object, the fixed text or the filled Markdown template, in
 * that order. The content is made whole, and piece_delay and piece_chars tell the caller how to
 * stream it. A request refused by these checks ends in BadCompletionRequest, which carries the
 * HTTP status.
 */
#include "standin/completion.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "standin/answers.hpp"
#include "standin/http_util.hpp"
#include "standin/model_registry.hpp"

namespace tavik::standin {

namespace {

using Json = nlohmann::json;

constexpr auto SLOW_PIECE_DELAY = std::chrono::milliseconds(300);

int rough_tokens(std::size_t bytes) {
    // A rough estimate of four bytes to a token, and at least 1: 0 bytes give 1 and 10 bytes give
    // 3.
    return static_cast<int>(bytes / 4 + 1);
}

// Content may be a plain string or a list of parts. Text parts are joined with nothing between
// them, other parts are skipped, and missing or null content gives an empty string.
std::string message_text(const Json& message) {
    const Json& content = message.value("content", Json());
    if (content.is_string())
        return content.get<std::string>();
    std::string text;
    if (content.is_array()) {
        for (const auto& part : content) {
            if (part.is_object() && part.value("type", "") == "text" && part.contains("text") &&
                part["text"].is_string()) {
                text += part["text"].get<std::string>();
            }
        }
    }
    return text;
}

// where names the part of the request at fault in the error text.
std::string function_name(const Json& function, const char* where) {
    if (!function.is_object() || !function.contains("name") || !function["name"].is_string())
        throw BadCompletionRequest(400, fmt::format("{} needs a function name", where));
    return function["name"].get<std::string>();
}

// The tool the model calls, if the request offers any and allows a call.
std::optional<ToolCall> chosen_tool(const Json& request) {
    const Json& tools = request.value("tools", Json());
    // A non-empty "tools" list settles the matter, even when it ends in no call; "functions" is
    // looked at when there is no such list.
    if (tools.is_array() && !tools.empty()) {
        const Json& choice = request.value("tool_choice", Json("auto"));
        if (choice == "none")
            return std::nullopt;
        // An object names the function to call. Any other value except "none", such as "auto" or
        // "required", takes the first tool offered.
        if (choice.is_object())
            return ToolCall{function_name(choice.value("function", Json()), "\"tool_choice\"")};
        return ToolCall{function_name(tools[0].value("function", Json()), "\"tools\"")};
    }
    const Json& functions = request.value("functions", Json());
    if (functions.is_array() && !functions.empty()) {
        if (request.value("function_call", Json("auto")) == "none")
            return std::nullopt;
        return ToolCall{function_name(functions[0], "\"functions\""), true};
    }
    return std::nullopt;
}

// For "guided_json" its presence is enough, whatever its value.
bool wants_json(const Json& request) {
    const Json& format = request.value("response_format", Json());
    std::string type = format.is_object() ? format.value("type", "") : "";
    return type == "json_object" || type == "json_schema" || request.contains("guided_json");
}

// Compares without regard to case, but word itself must be lower case because just the text is
// lowered. For "slow", "  Slow, please" matches and "slowly" does not, as a letter follows.
bool first_word_is(const std::string& text, std::string_view word) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    // The length test keeps the loop below from reading past the end of the text.
    if (start == std::string::npos || text.size() - start < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // tolower is undefined for negative values, which a plain char can hold for bytes outside
        // ASCII, hence the cast.
        if (std::tolower(static_cast<unsigned char>(text[start + i])) != word[i])
            return false;
    }
    std::size_t after = start + word.size();
    return after == text.size() || !std::isalnum(static_cast<unsigned char>(text[after]));
}

}  // namespace

std::string Completion::finish_reason() const {
    if (!tool_call)
        return "stop";
    return tool_call->legacy_function ? "function_call" : "tool_calls";
}

Completion complete(const Json& request, const AnswerSettings& answers) {
    if (!request.is_object())
        throw BadCompletionRequest(400, "the request must be a JSON object");
    Completion completion;
    // A missing or non-string model becomes an empty name, which then fails the comparison below
    // with 404.
    completion.model = request.value("model", Json()).is_string()
                           ? request["model"].get<std::string>()
                           : std::string();
    if (completion.model != CHAT_MODEL) {
        throw BadCompletionRequest(404, fmt::format("The model '{}' does not exist; use '{}'",
                                                    completion.model, CHAT_MODEL));
    }
    const Json& messages = request.value("messages", Json());
    if (!messages.is_array() || messages.empty() ||
        !std::all_of(messages.begin(), messages.end(), [](const Json& m) { return m.is_object(); }))
        throw BadCompletionRequest(400, "\"messages\" must be a non-empty list of objects");

    std::string question;
    std::size_t prompt_bytes = 0;
    int from_user = 0;
    // Text of every role counts towards the prompt size, while question ends up as the last user
    // message, or empty if there is none.
    for (const auto& message : messages) {
        std::string text = message_text(message);
        prompt_bytes += text.size();
        if (message.value("role", "") == "user") {
            question = text;
            ++from_user;
        }
    }
    completion.prompt_tokens = rough_tokens(prompt_bytes);
    completion.tool_call = chosen_tool(request);
    // A tool call leaves content empty, so its completion_tokens comes out as 1, and it gets no
    // delay.
    if (!completion.tool_call) {
        if (wants_json(request)) {
            completion.content = Json{{"status", "ok"},
                                      {"timestamp", timestamp_now()},
                                      {"message", "scripted by tavik-standin"}}
                                     .dump();
        } else if (answers.fixed_text) {
            completion.content = *answers.fixed_text;
        } else {
            std::string history =
                fmt::format("I received {} messages in this request, {} of them from you.",
                            messages.size(), from_user);
            completion.content = fill_placeholders(markdown_answer_template(),
                                                   answer_values(question, std::move(history)));
        }
        // The delay depends on the question alone, so it applies to JSON and fixed answers as
        // well.
        if (first_word_is(question, "slow"))
            completion.piece_delay = SLOW_PIECE_DELAY;
    }
    completion.piece_chars = answers.piece_chars;
    completion.completion_tokens = rough_tokens(completion.content.size());
    return completion;
}

}  // namespace tavik::standin
