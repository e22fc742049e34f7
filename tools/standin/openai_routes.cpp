/*
 * Answers the OpenAI-style chat, model and embedding requests and the separate embed route. Each
 * handler starts with the key check, reads the body where there is one, and replies with JSON or
 * an error in the shape its API uses. A chat request becomes one Completion, which is then either
 * wrapped whole or cut into server-sent events. Handlers run on worker threads and hold the
 * Service by reference, so it must outlive the routes; they take run numbers from it and watch its
 * stopping flag while streaming.
 */
#include "standin/openai_routes.hpp"

#include <chrono>

#include <fmt/format.h>

#include "standin/answers.hpp"
#include "standin/chunk_text.hpp"
#include "standin/completion.hpp"
#include "standin/embeddings.hpp"
#include "standin/http_util.hpp"

namespace tavik::standin {

namespace {

void openai_error(httplib::Response& res, int status, const std::string& message,
                  const char* type = "invalid_request_error") {
    reply_json(res, status, {{"error", {{"message", message}, {"type", type}, {"code", status}}}});
}

// False after answering 401 when a key is set and the request lacks it.
bool key_accepted(const Service& service, const httplib::Request& req, httplib::Response& res) {
    // With no key configured a request passes even without a token. On false the caller must
    // return at once, because the 401 is already in the response.
    if (service.openai_key.empty())
        return true;
    auto token = bearer_token(req);
    if (token && same_secret(*token, service.openai_key))
        return true;
    openai_error(res, 401, "Incorrect API key provided", "authentication_error");
    return false;
}

long long unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Json tool_call_entry(const ToolCall& call) {
    // The arguments are a string holding JSON text, not an object, so a client has to parse "{}" a
    // second time. The fixed id is enough because an answer holds at most one call.
    return {{"id", "call_standin_1"},
            {"type", "function"},
            {"function", {{"name", call.name}, {"arguments", "{}"}}}};
}

Json usage(const Completion& completion) {
    return {{"prompt_tokens", completion.prompt_tokens},
            {"completion_tokens", completion.completion_tokens},
            {"total_tokens", completion.prompt_tokens + completion.completion_tokens}};
}

Json whole_answer(const Completion& completion, const std::string& id) {
    Json message = {{"role", "assistant"}, {"content", completion.content}};
    // A tool call replaces the text: content becomes an explicit null, and the call goes under
    // function_call or tool_calls, never both, depending on legacy_function.
    if (completion.tool_call) {
        message["content"] = nullptr;
        if (completion.tool_call->legacy_function) {
            message["function_call"] = {{"name", completion.tool_call->name}, {"arguments", "{}"}};
        } else {
            message["tool_calls"] = Json::array({tool_call_entry(*completion.tool_call)});
        }
    }
    return {{"id", id},
            {"object", "chat.completion"},
            {"created", unix_now()},
            {"model", completion.model},
            {"choices", Json::array({{{"index", 0},
                                      {"message", message},
                                      {"finish_reason", completion.finish_reason()}}})},
            {"usage", usage(completion)}};
}

// Pieces due at once leave together in writes of about this size: a write
// (and a readiness poll) per piece held a 100 KB answer to the pace of
// 25,600 system calls, slower than any client reading it.
constexpr std::size_t COALESCED_BYTES = 64 * 1024;

// The provider runs after the route handler has returned, so it owns the completion and the id;
// only the service is held by reference.
void stream_answer(Service& service, Completion completion, const std::string& id,
                   httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&service, completion = std::move(completion), id](std::size_t, httplib::DataSink& sink) {
            std::string pending;
            auto flush = [&] {
                // An empty buffer counts as written. The buffer is cleared even when the write
                // fails, as the callers then give up.
                const bool written = pending.empty() || sink.write(pending.data(), pending.size());
                pending.clear();
                return written;
            };
            // Every chunk stays its own event; only the writes are shared.
            const ChunkText chunk(id, completion.model);
            // Takes ready JSON text for the delta and the finish reason. True means carry on:
            // below 65,536 pending bytes nothing is written, so with events of 200 bytes the 328th
            // triggers the write.
            auto send = [&](std::string_view delta, std::string_view finish) {
                pending.append("data: ");
                chunk.append(pending, delta, finish);
                pending.append("\n\n");
                return pending.size() < COALESCED_BYTES || flush();
            };
            auto stopped = [&] { return service.stopping || !sink.is_writable(); };
            const bool paced = completion.piece_delay.count() > 0;
            // Skips the pause before the first piece. With three pieces and a 100 ms delay they
            // fall due at 0, 100 and 200 ms; the last one leaves with the finish event and [DONE]
            // in the closing flush.
            bool first = true;
            for (const auto& delta : delta_texts(completion)) {
                // A paced piece goes out before the pause, at the time it is due.
                if (!first && paced && !(flush() && pause_unless(stopped, completion.piece_delay)))
                    return false;
                first = false;
                // An unpaced answer checks just the stop flag here, as is_writable() would cost a
                // poll per piece; a client that left shows up when a write fails.
                if (service.stopping || !send(delta, "null"))
                    return false;
            }
            // dump() adds the JSON quotes, since the chunk takes the reason as raw JSON: the
            // pieces pass the literal null, the last event a quoted string.
            const std::string finish = Json(completion.finish_reason()).dump();
            if (!send("{}", finish))
                return false;
            // The end marker is plain text, not JSON. The flush after it sends whatever is left,
            // however small, and must come before done().
            pending.append("data: [DONE]\n\n");
            if (!flush())
                return false;
            sink.done();
            return true;
        });
}

// The texts to embed: one string or a list of strings.
std::optional<std::vector<std::string>> inputs(const Json& value) {
    // A lone string becomes a list of one, even when it is empty; an empty list is refused below.
    if (value.is_string())
        return std::vector<std::string>{value.get<std::string>()};
    if (!value.is_array() || value.empty())
        return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : value) {
        // One item of another type rejects the whole list, so positions in the result match those
        // in the request.
        if (!item.is_string())
            return std::nullopt;
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

}  // namespace

void add_openai_routes(httplib::Server& server, Service& service) {
    const std::string prefix = OPENAI_PREFIX;

    server.Get(prefix + "/models", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!key_accepted(service, req, res))
            return;
        Json data = Json::array();
        for (const char* model : {CHAT_MODEL, EMBEDDING_MODEL}) {
            data.push_back({{"id", model},
                            {"object", "model"},
                            {"created", 0},
                            {"owned_by", "tavik-standin"}});
        }
        reply_json(res, 200, {{"object", "list"}, {"data", data}});
    });

    server.Post(prefix + "/chat/completions",
                [&service](const httplib::Request& req, httplib::Response& res) {
                    if (!key_accepted(service, req, res))
                        return;
                    auto body = json_body(req);
                    try {
                        // Runs before the choice between streaming and a whole reply, so a bad
                        // request still gets its own status and a JSON error instead of a broken
                        // stream.
                        Completion completion = complete(body ? *body : Json(), service.answers);
                        // The counter is atomic, so requests answered at the same time still get
                        // different ids.
                        std::string id = fmt::format("chatcmpl-standin-{}", service.next_run++);
                        if (body->value("stream", false)) {
                            stream_answer(service, std::move(completion), id, res);
                        } else {
                            reply_json(res, 200, whole_answer(completion, id));
                        }
                    } catch (const BadCompletionRequest& error) {
                        openai_error(res, error.status, error.what());
                    }
                });

    server.Post(prefix + "/embeddings", [&service](const httplib::Request& req,
                                                   httplib::Response& res) {
        if (!key_accepted(service, req, res))
            return;
        auto body = json_body(req);
        // is_object() has to come before value(), which throws on JSON of other types. An
        // unreadable body gets the same 404 as an unknown model.
        if (!body || !body->is_object() || body->value("model", "") != EMBEDDING_MODEL) {
            openai_error(res, 404, fmt::format("use the embedding model '{}'", EMBEDDING_MODEL));
            return;
        }
        // A missing "input" becomes null here, which inputs() refuses like any other wrong type.
        auto texts = inputs(body->value("input", Json()));
        if (!texts) {
            openai_error(res, 400, "\"input\" must be a string or a non-empty list of strings");
            return;
        }
        Json data = Json::array();
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < texts->size(); ++i) {
            bytes += (*texts)[i].size();
            data.push_back(
                {{"object", "embedding"}, {"index", i}, {"embedding", embedding_for((*texts)[i])}});
        }
        // A rough count of four bytes per token over all texts together, never zero: texts of 5
        // and 6 bytes give 11 / 4 + 1 = 3.
        int tokens = static_cast<int>(bytes / 4 + 1);
        reply_json(res, 200,
                   {{"object", "list"},
                    {"data", data},
                    {"model", EMBEDDING_MODEL},
                    {"usage", {{"prompt_tokens", tokens}, {"total_tokens", tokens}}}});
    });

    // Shared by the three paths below. Unlike /embeddings it reads "inputs", looks at no model
    // name and replies with a bare list of vectors in input order; bad input gets a 422 with its
    // own error shape.
    auto embed = [&service](const httplib::Request& req, httplib::Response& res) {
        if (!key_accepted(service, req, res))
            return;
        auto body = json_body(req);
        auto texts =
            body && body->is_object() ? inputs(body->value("inputs", Json())) : std::nullopt;
        if (!texts) {
            reply_json(res, 422,
                       {{"error", "\"inputs\" must be a string or a non-empty list of strings"},
                        {"error_type", "Validation"}});
            return;
        }
        Json vectors = Json::array();
        for (const auto& text : *texts)
            vectors.push_back(embedding_for(text));
        reply_json(res, 200, vectors);
    };
    server.Post("/embed", embed);
    server.Post(prefix + "/embed", embed);
    server.Post("/tei/embed", embed);
}

}  // namespace tavik::standin
