#include "backend/vorla/models.hpp"

#include "backend/vorla/mcp_helpers.hpp"

namespace tavik::vorla {

namespace {

const Json& empty_object() {
    // Static because callers keep a reference to the result; a local object would be gone once the
    // function returned.
    static const Json empty = Json::object();
    return empty;
}

// The result points into `object` and is valid only while that value lives unchanged.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A present member must have the expected type; a missing one takes `fallback`.
template <class T>
T read_or(const Json& object, std::string_view key, T fallback) {
    const Json* value = member(object, key);
    // JSON null counts as missing: "favorited": null gives the fallback, while "favorited": "yes"
    // makes get<bool> throw.
    if (value == nullptr || value->is_null())
        return fallback;
    return value->get<T>();
}

}  // namespace

std::optional<std::string> string_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::string text_of(const Json& value) {
    // Strings come back without quotes; the number 42 becomes "42".
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// Never null, so lookups can be chained: string_member(object_member(data, "flow"), "stepId")
// works without a "flow". The reference points into `object` or to the shared empty object, so do
// not pass a temporary.
const Json& object_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value != nullptr && value->is_object() ? *value : empty_object();
}

Json VorlaApp::to_json() const {
    Json out = Json::object();
    out["appId"] = app_id;
    out["flowId"] = flow_id;
    // Both an unset optional and a JSON null go out as {}, so "params" is an object in either
    // case.
    out["params"] = params && !params->is_null() ? *params : Json::object();
    return out;
}

Json VorlaChatRequest::to_json() const {
    Json out = Json::object();
    out["question"] = question;
    out["language"] = language;
    out["llmId"] = llm_id;
    // A tool step's answer travels in the app part: without an agent too,
    // or the service would take a confirmation for a refusal.
    if (!app.app_id.empty() || (app.params && !app.params->is_null()))
        out["app"] = app.to_json();
    if (!conversation_id.empty())
        out["conversationId"] = conversation_id;
    if (!kb_ids.empty())
        out["kbIds"] = kb_ids;
    return out;
}

std::optional<std::string> VorlaStreamEvent::get_text_content() const {
    if (event_type != "text.add")
        return std::nullopt;
    const Json* content = member(data, "content");
    if (content != nullptr && content->is_string())
        return content->get<std::string>();
    // A "text.add" event without usable text gives "", which keeps it distinct from the nullopt of
    // other event types.
    return string_member(object_member(data, "content"), "text").value_or("");
}

const Json& VorlaStreamEvent::get_flow_info() const {
    return object_member(data, "flow");
}

std::string VorlaStreamEvent::get_step_name() const {
    return string_member(get_flow_info(), "stepName").value_or("");
}

std::string VorlaStreamEvent::get_step_id() const {
    return string_member(get_flow_info(), "stepId").value_or("");
}

std::string VorlaStreamEvent::get_step_status() const {
    return string_member(get_flow_info(), "stepStatus").value_or("");
}

std::string VorlaStreamEvent::get_executor_status() const {
    return string_member(get_flow_info(), "executorStatus").value_or("");
}

std::string VorlaStreamEvent::get_conversation_id() const {
    return string_member(data, "conversationId").value_or("");
}

const Json& VorlaStreamEvent::get_content() const {
    return object_member(data, "content");
}

const Json& VorlaStreamEvent::get_metadata() const {
    return object_member(data, "metadata");
}

bool VorlaStreamEvent::is_mcp_step_event() const {
    return MCPEventTypes::is_step_event(event_type);
}

VorlaAgent VorlaAgent::from_api_response(const Json& entry) {
    VorlaAgent agent;
    agent.app_id = read_or<std::string>(entry, "appId", "");
    agent.name = read_or<std::string>(entry, "name", "");
    agent.author = read_or<std::string>(entry, "author", "");
    agent.description = read_or<std::string>(entry, "description", "");
    agent.icon = read_or<std::string>(entry, "icon", "");
    agent.favorited = read_or<bool>(entry, "favorited", false);
    // A missing flag counts as published, otherwise the filter in get_available_agents would drop
    // the agent.
    agent.published = read_or<bool>(entry, "published", true);
    return agent;
}

MCPService MCPService::from_api_response(const Json& entry) {
    // member() finds nothing in a non-object, so without this check such an entry would become a
    // service with all defaults. 302 is the id nlohmann uses for type mismatches, the same as for
    // a bad field.
    if (!entry.is_object())
        throw Json::type_error::create(302, "service entry is not an object", &entry);
    MCPService service;
    service.mcp_service_id = read_or<std::string>(entry, "mcpserviceId", "");
    service.name = read_or<std::string>(entry, "name", "");
    service.description = read_or<std::string>(entry, "description", "");
    service.author = read_or<std::string>(entry, "author", "");
    service.is_active = read_or<bool>(entry, "isActive", false);
    service.status = read_or<std::string>(entry, "status", "");
    return service;
}

}  // namespace tavik::vorla
