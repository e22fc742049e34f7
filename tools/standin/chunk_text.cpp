/*
 * Builds streamed chunks by joining JSON text. delta_texts turns a completion into an ordered list
 * of delta objects, and ChunkText::append wraps one of them, together with a finish value, in the
 * surrounding chunk. Both arguments go in unescaped, so they must already be valid JSON: a finish
 * of null, or a string with its quotes.
 */
#include "standin/chunk_text.hpp"

#include <chrono>

#include "standin/answers.hpp"
#include "standin/http_util.hpp"

namespace tavik::standin {

namespace {

std::string dumped(const Json& value) {
    // Invalid UTF-8 is replaced; the default handler would throw instead.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

long long seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ChunkText::ChunkText(const std::string& id, const std::string& model)
    : after_created_(R"(,"id":)" + dumped(id) + R"(,"model":)" + dumped(model) +
                     R"(,"object":"chat.completion.chunk"})") {}

void ChunkText::append(std::string& out, std::string_view delta, std::string_view finish) const {
    // Members are written in alphabetical order, as the library sorts them, and "created" is read
    // afresh for each chunk.
    out.append(R"({"choices":[{"delta":)")
        .append(delta)
        .append(R"(,"finish_reason":)")
        .append(finish)
        .append(R"(,"index":0}],"created":)")
        .append(std::to_string(seconds_now()))
        .append(after_created_);
}

std::vector<std::string> delta_texts(const Completion& completion) {
    std::vector<std::string> list{dumped({{"role", "assistant"}, {"content", ""}})};
    if (const auto& call = completion.tool_call) {
        if (call->legacy_function) {
            list.push_back(
                dumped({{"function_call", {{"name", call->name}, {"arguments", "{}"}}}}));
        } else {
            // The call is split in two: the name with empty arguments, then the arguments alone,
            // tied to it by the same index.
            list.push_back(dumped(
                {{"tool_calls",
                  Json::array({{{"index", 0},
                                {"id", "call_standin_1"},
                                {"type", "function"},
                                {"function", {{"name", call->name}, {"arguments", ""}}}}})}}));
            list.push_back(
                dumped({{"tool_calls",
                         Json::array({{{"index", 0}, {"function", {{"arguments", "{}"}}}}})}}));
        }
    }
    // With piece_chars 4, ten characters become pieces of 4, 4 and 2.
    auto pieces = completion.piece_chars > 0
                      ? split_characters(completion.content, completion.piece_chars)
                      : split_pieces(completion.content);
    for (const auto& piece : pieces)
        list.push_back(R"({"content":)" + dumped(piece) + "}");
    return list;
}

}  // namespace tavik::standin
