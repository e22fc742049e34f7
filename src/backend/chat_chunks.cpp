/*
 * Turns one line of a streamed chat completion into a piece of answer text, an end marker or
 * nothing. The payload goes to the scanner first; only when that gives up does the full JSON parse
 * decide, and it may throw. The reader's only state is its scanner, which carries bytes over from
 * earlier chunks to speed up later ones.
 */
#include "backend/chat_chunks.hpp"

#include <nlohmann/json.hpp>

#include "backend/endpoint_error.hpp"
#include "sys/text.hpp"

namespace tavik::backend {

namespace {

using sys::trim;

// choices[0].delta.content when it is non-empty text.
std::string delta_text(const nlohmann::json& chunk) {
    if (!chunk.is_object())
        return {};
    auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty())
        return {};
    const auto& first = choices->front();
    if (!first.is_object())
        return {};
    auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object())
        return {};
    auto content = delta->find("content");
    if (content == delta->end() || !content->is_string())
        return {};
    return content->get<std::string>();
}

}  // namespace

ChunkLine ChunkLineReader::read(std::string_view line) {
    auto colon = line.find(':');
    // A line starting with a colon is a comment (servers send them to keep
    // the connection alive); other fields (event, id, retry) carry no text.
    if (colon == 0 || line.substr(0, colon) != "data")
        return {};
    // A bare "data" without a colon passes the test above, since substr with npos takes the whole
    // line; its payload is empty, so the line is ignored.
    auto payload = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    if (!payload.empty() && payload.front() == ' ')
        payload.remove_prefix(1);
    if (trim(payload) == "[DONE]")
        return {ChunkLine::Kind::done, {}};
    if (trim(payload).empty())
        return {};
    // No value means the scanner could not vouch for the payload. An empty text is a verdict of
    // its own and must not cause a second parse.
    auto text = scanner_.text(payload);
    if (!text)
        text = parse_chunk_text(payload);
    if (text->empty())
        return {};
    return {ChunkLine::Kind::text, std::move(*text)};
}

std::string parse_chunk_text(std::string_view payload) {
    auto chunk = nlohmann::json::parse(payload, nullptr, false);
    if (chunk.is_discarded())
        throw EndpointStreamError::not_json(payload);
    if (chunk.is_object()) {
        // A null "error" counts as none, matching the scanner.
        if (auto error = chunk.find("error"); error != chunk.end() && !error->is_null()) {
            throw EndpointStreamError::reported(
                server_error_message(std::string(payload)).value_or(std::string(payload)));
        }
    }
    return delta_text(chunk);
}

}  // namespace tavik::backend
