/*
 * Walks a script in order, turning each item into an optional pause followed by at most one
 * payload for the sink. The first false from the sink ends the walk with completed unset, and the
 * result still carries the answer text sent up to then.
 */
#include "standin/script_player.hpp"

namespace tavik::standin {

namespace {

using Json = nlohmann::json;

// The client recognises a heartbeat by this exact text.
constexpr const char* LITERAL_HEARTBEAT = R"({"event": "heartbeat"})";

// Recurses through arrays and objects, replacing string values at any depth; object keys, numbers,
// booleans and null stay as they are.
Json filled(const Json& value, const Values& values) {
    if (value.is_string())
        return fill_placeholders(value.get<std::string>(), values);
    if (!value.is_structured())
        return value;
    Json copy = value;
    for (auto& element : copy)
        element = filled(element, values);
    return copy;
}

std::string answer_text(const Json& event) {
    if (event["event"] != "text.add")
        return {};
    auto content = event.find("content");
    if (content == event.end() || !content->is_object())
        return {};
    auto text = content->find("text");
    return text != content->end() && text->is_string() ? text->get<std::string>() : std::string();
}

}  // namespace

PlayResult play_script(const Json& script, const std::string& conversation_id, const Values& values,
                       EventSink& sink) {
    PlayResult result;
    for (const auto& item : script) {
        if (auto delay = item.find("delayMs"); delay != item.end()) {
            if (!sink.pause(std::chrono::milliseconds(delay->get<unsigned>()))) {
                result.completed = false;
                return result;
            }
        }
        std::string payload;
        std::string text;
        if (auto raw = item.find("raw"); raw != item.end()) {
            payload = raw->get<std::string>();
        } else if (item.contains("event")) {
            Json event = filled(item, values);
            event.erase("delayMs");
            // "delayMs" is erased first, so a heartbeat with a pause still counts as bare. dump
            // would write it without the space after the colon, hence the literal.
            if (event.size() == 1 && event["event"] == "heartbeat") {
                payload = LITERAL_HEARTBEAT;
            } else {
                if (!event.contains("conversationId"))
                    event["conversationId"] = conversation_id;
                text = answer_text(event);
                // By default dump throws on invalid UTF-8, which filled-in text could contain;
                // replace substitutes U+FFFD and keeps the answer going.
                payload = event.dump(-1, ' ', false, Json::error_handler_t::replace);
            }
        } else {
            continue;
        }
        if (!sink.send(payload)) {
            result.completed = false;
            return result;
        }
        // Added only after a successful send, so the record leaves out a piece the sink refused.
        // Raw payloads add nothing.
        result.text += text;
    }
    return result;
}

}  // namespace tavik::standin
