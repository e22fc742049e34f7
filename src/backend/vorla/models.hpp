#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::vorla {

using Json = nlohmann::ordered_json;

// The agent part of a chat request.
struct VorlaApp {
    std::string app_id;
    std::string flow_id;
    // The user's answer to a tool step.
    std::optional<Json> params;

    Json to_json() const;
};

// One prompt, or one answer to a tool step, as the service receives it.
struct VorlaChatRequest {
    VorlaApp app;
    std::string question;
    std::string conversation_id;
    std::string language = "zh";
    std::string llm_id;
    std::vector<std::string> kb_ids;

    // Without an agent there is no "app", so a tool-step answer then carries
    // no parameters at all.
    Json to_json() const;
};

// One decoded event of an answer stream. Every accessor falls back instead
// of failing when a field is missing or of another type.
struct VorlaStreamEvent {
    std::string event_type;
    Json data = Json::object();

    // The answer text of a "text.add" event ("content" -> "text", or a plain
    // string "content"); nothing for every other event.
    std::optional<std::string> get_text_content() const;
    const Json& get_flow_info() const;
    std::string get_step_name() const;
    std::string get_step_id() const;
    std::string get_step_status() const;
    std::string get_executor_status() const;
    std::string get_conversation_id() const;
    const Json& get_content() const;
    const Json& get_metadata() const;
    bool is_mcp_step_event() const;
};

// One agent (the service calls it an app) of the app list.
struct VorlaAgent {
    std::string app_id;
    std::string name;
    std::string author;
    std::string description;
    std::string icon;
    bool favorited = false;
    bool published = true;

    // Throws nlohmann::json::exception for a field of the wrong type.
    static VorlaAgent from_api_response(const Json& entry);
};

// One tool service of the tool-service list.
struct MCPService {
    std::string mcp_service_id;
    std::string name;
    std::string description;
    std::string author;
    bool is_active = false;
    std::string status;

    // Throws nlohmann::json::exception for an entry or field of the wrong type.
    static MCPService from_api_response(const Json& entry);
};

// The string at `key` of `object`, or nothing when `object` is no object or
// the member is missing or not a string.
std::optional<std::string> string_member(const Json& object, std::string_view key);
// A text as it is, any other value as JSON.
std::string text_of(const Json& value);
// The object at `key`, or an empty object.
const Json& object_member(const Json& object, std::string_view key);

}  // namespace tavik::vorla
