#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"

namespace tavik::testing {

// One streamed chat-completions answer, as the fake sends it.
struct ChatAnswer {
    int status = 200;
    std::string error_body;  // sent instead of events when `status` is an error
    std::vector<Piece> pieces;
    Script::Ending ending = Script::Ending::complete;

    // One chunk per text, each after `delay`, then "data: [DONE]".
    static ChatAnswer chunks(const std::vector<std::string>& texts,
                             std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // An error status with an OpenAI-style error object as the body.
    static ChatAnswer error(int status, const std::string& message);

    // Appends one chunk carrying `text`.
    ChatAnswer& chunk(const std::string& text,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Appends a line exactly as given (a comment, a malformed payload, ...).
    ChatAnswer& raw(const std::string& line,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ChatAnswer& done();
    // The connection is closed after the pieces, before the answer is complete.
    ChatAnswer& then_drop();
    // Nothing more is sent until the server stops.
    ChatAnswer& then_stall();
};

// How the fake's model reacts to the probes an endpoint check sends. Each
// flag says whether the model honours that way of asking for structure.
struct ProbeBehaviour {
    bool tool_calls = true;       // answers a request with `tools` by calling one
    bool json_schema = true;      // honours a json_schema response format
    bool json_object = true;      // honours the json_object response format
    bool guided_json = true;      // honours a top-level guided_json schema
    bool text_convention = true;  // follows the plain-text FUNCTION_CALL convention
    // When set, a request with guided_json is refused with this status and
    // error message instead (servers that reject unknown fields).
    std::optional<std::pair<int, std::string>> guided_json_refusal;

    // A model that calls tools (and does everything else too).
    static ProbeBehaviour tool_calling() { return {}; }
    // A model that ignores the first `count` ways of asking, in the order
    // above, and honours the rest.
    static ProbeBehaviour ignoring_first(int count);
    // A model that only follows the plain-text function-call convention.
    static ProbeBehaviour function_call_text_only() { return ignoring_first(4); }
    // A model that answers every probe with plain prose.
    static ProbeBehaviour none() { return ignoring_first(5); }

    ProbeBehaviour& refuse_guided_json(int status, std::string message);
};

// A loopback OpenAI-compatible server under the base path "/v1": streamed
// chat completions from a queue of scripted answers, one-shot chat
// completions answered like a model would answer the endpoint probes, the
// model list, "/embeddings" and "/embed". Every request is recorded.
class OpenAIFake {
  public:
    OpenAIFake();

    // The base URL clients are configured with.
    std::string base_url() const { return server_.url("/v1"); }
    FakeServer& server() { return server_; }

    // Streamed requests take the queued answers in order; with the queue
    // empty they get a one-chunk answer "ok".
    void queue_answer(ChatAnswer answer);
    void set_probe_behaviour(ProbeBehaviour behaviour);
    // Every one-shot chat request is refused with this status and message.
    void refuse_chat(int status, const std::string& message);
    // One-shot chat answers carry an empty "choices" list.
    void answer_without_choices();

    void set_models(std::vector<std::string> ids);
    void refuse_models(int status, const std::string& message);
    // Serves the OpenAI-style "/embeddings" with vectors of `dimension`.
    void serve_embeddings(int dimension);
    // Serves the "/embed" style with one vector of `dimension`.
    void serve_embed(int dimension);

    // Bodies of the chat-completions requests received so far, in order.
    std::vector<nlohmann::json> chat_requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;

  private:
    Script chat(const RecordedRequest& request);
    Script probe_answer(const nlohmann::json& body);

    FakeServer server_;
    mutable std::mutex mutex_;
    std::deque<ChatAnswer> answers_;
    ProbeBehaviour probes_;
    std::optional<std::pair<int, std::string>> chat_refusal_;
    bool empty_choices_ = false;
    std::vector<std::string> models_ = {"fake-chat", "fake-embed"};
    std::optional<std::pair<int, std::string>> models_refusal_;
};

// An OpenAI-style error body.
std::string openai_error_body(const std::string& message);

// "http://127.0.0.1:PORT" for a loopback port that nothing listens on.
std::string unused_loopback_url();

}  // namespace tavik::testing
