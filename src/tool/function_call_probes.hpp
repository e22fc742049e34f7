#pragma once

#include <array>
#include <exception>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik::tool {

inline constexpr std::string_view FUNCTION_CALL_NONE = "none";

// One way of asking a model for structured output, tried in order until one
// works; the first that works names the kind of tool calling the model has.
struct FunctionCallProbe {
    std::string_view label;
    int default_max_tokens;
    // The request's messages and fields, without model and sampling settings.
    nlohmann::json (*request)();
    // Whether the completion shows the model understood.
    bool (*passes)(const nlohmann::json& completion);
    // Whether a failed request ends the whole check instead of only this probe.
    bool (*failure_escapes)(const std::exception_ptr& error);
};

const std::array<FunctionCallProbe, 5>& function_call_probes();

}  // namespace tavik::tool
