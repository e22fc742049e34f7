/*
 * Plays an OpenAI-style endpoint for tests by turning settings made from the test into scripts
 * that the underlying server sends. The constructor registers the chat and model routes, while the
 * embedding routes exist only once their setup method has run. A chat request with a true `stream`
 * flag consumes one queued answer, and other chat requests are classified by their fields and
 * answered from the probe flags. The setters and the route callbacks share their state under one
 * mutex, so behaviour can change between requests.
 */
#include "fakes/openai_fake.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tavik::testing {

namespace {

using Json = nlohmann::json;

// Contains none of the words the probes look for, so it passes none of them.
constexpr const char* PROSE = "好的，我明白了。";

// The blank line ends a server-sent event, so each payload reaches the client as an event of its
// own.
std::string event(const Json& payload) {
    return "data: " + payload.dump() + "\n\n";
}

// Nested brace pairs become JSON objects here, so the list of choices needs an explicit
// Json::array to come out as a list.
Json stream_chunk(const std::string& text) {
    return {{"id", "chatcmpl-fake"},
            {"object", "chat.completion.chunk"},
            {"choices", Json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}};
}

// Takes the message by value because it adds the role before moving it into the body. The finish
// reason is "stop" for tool calls too.
Script completion(Json message) {
    message["role"] = "assistant";
    Json body = {
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion"},
        {"choices",
         Json::array(
             {{{"index", 0}, {"message", std::move(message)}, {"finish_reason", "stop"}}})}};
    return Script::json(body.dump());
}

Script said(const std::string& content) {
    return completion({{"content", content}});
}

Script refusal(const std::pair<int, std::string>& status_and_message) {
    return Script::json(openai_error_body(status_and_message.second), status_and_message.first);
}

std::string last_user_text(const Json& body) {
    std::string text;
    for (const auto& message : body.value("messages", Json::array())) {
        // Each later user message overwrites the earlier one, so the last wins; without a user
        // message the result stays empty.
        if (message.value("role", "") == "user")
            text = message.value("content", "");
    }
    return text;
}

}  // namespace

std::string openai_error_body(const std::string& message) {
    return Json{{"error", {{"message", message}, {"type", "invalid_request_error"}}}}.dump();
}

std::string unused_loopback_url() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and bind lets the kernel pick a free one; getsockname
    // then writes the chosen port back into this struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    ::close(probe);  // bound but never listening, and now released
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

ChatAnswer ChatAnswer::chunks(const std::vector<std::string>& texts,
                              std::chrono::milliseconds delay) {
    ChatAnswer answer;
    for (const auto& text : texts)
        answer.chunk(text, delay);
    // The closing [DONE] piece carries no delay: two texts at 50 ms each finish after about 100
    // ms.
    return answer.done();
}

// The pieces stay empty. chat() sends the error body only for a status of 400 or more; a lower one
// would be streamed as an answer without events.
ChatAnswer ChatAnswer::error(int status, const std::string& message) {
    ChatAnswer answer;
    answer.status = status;
    answer.error_body = openai_error_body(message);
    return answer;
}

ChatAnswer& ChatAnswer::chunk(const std::string& text, std::chrono::milliseconds delay) {
    pieces.push_back({event(stream_chunk(text)), delay});
    return *this;
}

ChatAnswer& ChatAnswer::raw(const std::string& line, std::chrono::milliseconds delay) {
    // Adds a single newline, unlike event(), so a caller who wants the event to end here must
    // supply the blank line.
    pieces.push_back({line + "\n", delay});
    return *this;
}

ChatAnswer& ChatAnswer::done() {
    pieces.push_back({"data: [DONE]\n\n"});
    return *this;
}

ChatAnswer& ChatAnswer::then_drop() {
    ending = Script::Ending::drop;
    return *this;
}

ChatAnswer& ChatAnswer::then_stall() {
    ending = Script::Ending::stall;
    return *this;
}

ProbeBehaviour ProbeBehaviour::ignoring_first(int count) {
    ProbeBehaviour behaviour;
    // The order must match the flags in ProbeBehaviour, since callers pass a count: 4 leaves only
    // text_convention on. Counts above 5 act like 5, and zero or less turns nothing off.
    bool* ways[] = {&behaviour.tool_calls, &behaviour.json_schema, &behaviour.json_object,
                    &behaviour.guided_json, &behaviour.text_convention};
    for (int i = 0; i < count && i < 5; ++i)
        *ways[i] = false;
    return behaviour;
}

ProbeBehaviour& ProbeBehaviour::refuse_guided_json(int status, std::string message) {
    guided_json_refusal.emplace(status, std::move(message));
    return *this;
}

OpenAIFake::OpenAIFake() {
    // The callbacks capture `this`, so the object has to stay at the same address while the server
    // runs.
    server_.on("/v1/chat/completions",
               [this](const RecordedRequest& request) { return chat(request); });
    server_.on("/v1/models", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        if (models_refusal_)
            return refusal(*models_refusal_);
        Json data = Json::array();
        for (const auto& id : models_)
            data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "fake"}});
        return Script::json(Json{{"object", "list"}, {"data", data}}.dump());
    });
}

void OpenAIFake::queue_answer(ChatAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

void OpenAIFake::set_probe_behaviour(ProbeBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    probes_ = std::move(behaviour);
}

void OpenAIFake::refuse_chat(int status, const std::string& message) {
    std::lock_guard lock(mutex_);
    chat_refusal_.emplace(status, message);
}

void OpenAIFake::answer_without_choices() {
    std::lock_guard lock(mutex_);
    empty_choices_ = true;
}

void OpenAIFake::set_models(std::vector<std::string> ids) {
    std::lock_guard lock(mutex_);
    models_ = std::move(ids);
    // Clears an earlier refusal, so whichever of set_models and refuse_models was called last
    // decides the answer.
    models_refusal_.reset();
}

void OpenAIFake::refuse_models(int status, const std::string& message) {
    std::lock_guard lock(mutex_);
    models_refusal_.emplace(status, message);
}

// Registers one fixed answer: it holds a single vector however many inputs a request has. 0.125 is
// exact in binary, so it survives the trip through JSON unchanged.
void OpenAIFake::serve_embeddings(int dimension) {
    Json body = {{"object", "list"},
                 {"data", Json::array({{{"object", "embedding"},
                                        {"index", 0},
                                        {"embedding", std::vector<double>(dimension, 0.125)}}})},
                 {"model", "fake-embed"}};
    server_.on("/v1/embeddings", Script::json(body.dump()));
}

void OpenAIFake::serve_embed(int dimension) {
    // The body is a bare list of vectors without a wrapping object: dimension 2 gives
    // [[0.25,0.25]].
    Json body = Json::array({std::vector<double>(dimension, 0.25)});
    server_.on("/v1/embed", Script::json(body.dump()));
}

std::vector<Json> OpenAIFake::chat_requests() const {
    std::vector<Json> bodies;
    for (const auto& request : requests_to("/v1/chat/completions"))
        bodies.push_back(Json::parse(request.body));
    return bodies;
}

std::vector<RecordedRequest> OpenAIFake::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> matching;
    // requests() returns its own vector, so moving entries out leaves the server's record intact.
    for (auto& request : server_.requests()) {
        if (request.path == path)
            matching.push_back(std::move(request));
    }
    return matching;
}

Script OpenAIFake::chat(const RecordedRequest& request) {
    // Parsing without exceptions yields a discarded value for malformed text, which becomes a 400
    // reply.
    auto body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded())
        return Script::json(openai_error_body("the body is not JSON"), 400);
    // Must return before the lock below is taken, because probe_answer() locks the same
    // non-recursive mutex. A missing `stream` counts as false.
    if (!body.value("stream", false))
        return probe_answer(body);
    // Stands in when the queue is empty; otherwise the front answer replaces it and is removed, so
    // each queued answer serves one request.
    ChatAnswer answer = ChatAnswer::chunks({"ok"});
    {
        std::lock_guard lock(mutex_);
        if (!answers_.empty()) {
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
    }
    if (answer.status >= 400)
        return Script::json(answer.error_body, answer.status);
    Script script;
    script.header("Content-Type", "text/event-stream");
    script.pieces = std::move(answer.pieces);
    script.ending = answer.ending;
    return script;
}

// The order of the checks sets precedence: a refusal beats empty choices, and both beat the probe
// flags. A body with both `tools` and `response_format` is treated as a tools probe.
Script OpenAIFake::probe_answer(const Json& body) {
    std::lock_guard lock(mutex_);
    if (chat_refusal_)
        return refusal(*chat_refusal_);
    if (empty_choices_)
        return Script::json(Json{{"id", "chatcmpl-fake"}, {"choices", Json::array()}}.dump());
    if (body.contains("tools")) {
        if (!probes_.tool_calls)
            return said(PROSE);
        // `arguments` is a string holding JSON text, not an object, as in the OpenAI format.
        Json call = {{"id", "call_1"},
                     {"type", "function"},
                     {"function", {{"name", "get_current_time"}, {"arguments", "{}"}}}};
        return completion({{"content", nullptr}, {"tool_calls", Json::array({call})}});
    }
    if (body.contains("response_format")) {
        auto type = body["response_format"].value("type", "");
        // Any type other than "json_schema", even a missing one, is governed by the json_object
        // flag.
        bool honoured = type == "json_schema" ? probes_.json_schema : probes_.json_object;
        return said(honoured ? R"({"status": "ok"})" : PROSE);
    }
    if (body.contains("guided_json")) {
        // Checked before the flag, so a configured refusal applies even while guided_json is true.
        if (probes_.guided_json_refusal)
            return refusal(*probes_.guided_json_refusal);
        return said(probes_.guided_json ? R"({"status": "ok", "message": "fine"})" : PROSE);
    }
    // Reached only without the structured fields above, so the convention is recognised purely by
    // this marker in the last user message.
    if (last_user_text(body).find("FUNCTION_CALL") != std::string::npos)
        return said(probes_.text_convention ? "FUNCTION_CALL: get_current_time()" : PROSE);
    return said("测试成功");
}

}  // namespace tavik::testing
