/*
 * Supplies the table of probes that reveal which style of tool calling or structured output a
 * model handles. Each row joins a function that builds the request, one that judges the completion
 * and one that decides whether a failed request stops the whole check. The judges read completions
 * through first_message, so an answer of unexpected shape fails the probe instead of throwing.
 */
#include "tool/function_call_probes.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>

#include "backend/endpoint_error.hpp"
#include "runtime/http/errors.hpp"
#include "sys/text.hpp"

namespace tavik::tool {

namespace {

using Json = nlohmann::json;

Json user(const char* text) {
    return {{"role", "user"}, {"content", text}};
}

// choices[0].message, or null when the completion has another shape.
Json first_message(const Json& completion) {
    // Each level is checked before it is indexed, because operator[] on a const JSON object
    // requires the key to exist.
    if (!completion.is_object() || !completion.contains("choices"))
        return nullptr;
    const auto& choices = completion["choices"];
    if (!choices.is_array() || choices.empty() || !choices[0].is_object())
        return nullptr;
    return choices[0].value("message", Json());
}

// An empty string stands for missing, null or non-text content alike; the judges below count it as
// a failure.
std::string first_content(const Json& completion) {
    auto message = first_message(completion);
    if (!message.is_object() || !message.contains("content") || !message["content"].is_string())
        return {};
    return message["content"].get<std::string>();
}

bool parses_as_json(const std::string& text) {
    // With exceptions turned off, a syntax error yields a discarded value. Any complete JSON value
    // is accepted, even a bare number, but JSON wrapped in a Markdown fence is not.
    return !Json::parse(text, nullptr, false).is_discarded();
}

bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return text.find(word) != std::string::npos; });
}

bool never_escapes(const std::exception_ptr&) {
    return false;
}

Json tools_request() {
    // The empty object and array are spelled out because bare braces would produce null in the
    // request.
    Json tool = {
        {"type", "function"},
        {"function",
         {{"name", "get_current_time"},
          {"description", "获取当前时间"},
          {"parameters",
           {{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}}}}}};
    // "auto" leaves the model free to answer in plain text, so a tool call in the completion is
    // its own choice.
    return {{"messages", Json::array({user("请调用函数获取当前时间")})},
            {"tools", Json::array({tool})},
            {"tool_choice", "auto"}};
}

// Only a non-empty tool_calls array is required; the function's name and arguments are not
// compared with the request.
bool has_tool_call(const Json& completion) {
    auto message = first_message(completion);
    if (!message.is_object() || !message.contains("tool_calls"))
        return false;
    const auto& calls = message["tool_calls"];
    return calls.is_array() && !calls.empty();
}

Json structured_output_request() {
    Json schema = {
        {"type", "object"},
        {"properties", {{"status", {{"type", "string"}}}, {"timestamp", {{"type", "string"}}}}},
        {"required", Json::array({"status"})},
        {"additionalProperties", false}};
    return {{"messages", Json::array({user("请返回状态信息的JSON")})},
            {"response_format",
             {{"type", "json_schema"},
              {"json_schema",
               {{"name", "status_response"},
                {"description", "Status response in JSON format"},
                {"schema", schema},
                {"strict", true}}}}}};
}

// Tests the syntax only, not the requested schema: {"a": 1} passes although "status" is missing.
bool content_is_json(const Json& completion) {
    auto content = first_content(completion);
    return !content.empty() && parses_as_json(content);
}

Json json_mode_request() {
    return {{"messages", Json::array({{{"role", "system"}, {"content", "你必须返回有效的JSON格式"}},
                                      user("请返回包含status字段的JSON对象")})},
            {"response_format", {{"type", "json_object"}}}};
}

Json guided_json_request() {
    Json schema = {
        {"type", "object"},
        {"properties", {{"status", {{"type", "string"}}}, {"message", {{"type", "string"}}}}},
        {"required", Json::array({"status"})}};
    return {{"messages", Json::array({user("请返回状态信息的JSON")})}, {"guided_json", schema}};
}

// Looser than content_is_json: a sentence such as "Here is the JSON" passes too, as does text with
// a single brace.
bool content_looks_like_json(const Json& completion) {
    auto content = first_content(completion);
    return !content.empty() &&
           (parses_as_json(content) || contains_any(sys::ascii_lower(content), {"json", "{", "}"}));
}

// A server that does not know the extra field says so; anything else is a
// failure of the endpoint itself and ends the check.
bool guided_json_failure_escapes(const std::exception_ptr& error) {
    std::string text = backend::error_text(error);
    // Rethrowing is the way to reach the concrete type behind an exception_ptr. The response body
    // is added because a server's complaint about a field may appear there and not in the error
    // text.
    try {
        std::rethrow_exception(error);
    } catch (const runtime::http::HttpStatusError& e) {
        text += " " + e.body();
    } catch (...) {
    }
    // A body saying "guided_json is Not Supported" matches after lower-casing and gives false, so
    // only this probe fails; a text with none of these phrases gives true.
    return !contains_any(sys::ascii_lower(text), {"extra_body", "guided_json", "not supported"});
}

Json text_convention_request() {
    return {{"messages", Json::array({user(
                             "\n你是一个助手，可以调用函数。当需要调用函数时，请按以下格式回复：\n"
                             "FUNCTION_CALL: get_current_time()\n"
                             "\n"
                             "现在请调用 get_current_time 函数获取当前时间。\n")})}};
}

bool follows_text_convention(const Json& completion) {
    auto content = first_content(completion);
    return !content.empty() &&
           contains_any(content, {"FUNCTION_CALL:", "get_current_time", "function", "call"});
}

}  // namespace

// The rows run from native tool calls to a plain text convention, and only the "vllm" row can end
// the check on a failed request. The table is built on first use and lives until the program ends,
// so the reference may be kept.
const std::array<FunctionCallProbe, 5>& function_call_probes() {
    static const std::array<FunctionCallProbe, 5> probes = {{
        {"function_call", 50, tools_request, has_tool_call, never_escapes},
        {"structured_output", 50, structured_output_request, content_is_json, never_escapes},
        {"json_mode", 50, json_mode_request, content_is_json, never_escapes},
        {"vllm", 50, guided_json_request, content_looks_like_json, guided_json_failure_escapes},
        {"ollama", 100, text_convention_request, follows_text_convention, never_escapes},
    }};
    return probes;
}

}  // namespace tavik::tool
