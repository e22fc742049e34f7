#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "log/manager.hpp"
#include "runtime/http/message.hpp"
#include "tool/noska_connection.hpp"

namespace tavik::backend {
class OpenAIEndpoint;
}  // namespace tavik::backend

namespace tavik::tool {

inline constexpr std::chrono::seconds DEFAULT_VALIDATION_TIMEOUT{30};

// What the chat-model check found out about tool calling.
struct FunctionCallSupport {
    bool supports_function_call = false;
    // "function_call", "structured_output", "json_mode", "vllm", "ollama" or "none".
    std::string detected_function_call_type;
};

struct LLMValidationResult {
    bool valid = false;
    std::string message;                      // for the user, translated
    std::optional<FunctionCallSupport> info;  // present on success only
    std::string details;                      // the underlying error, when there was one
};

struct EmbeddingInfo {
    std::string type;  // "openai" or "mindie": the request style that worked
    std::size_t dimension = 0;
    std::size_t sample_embedding_length = 0;
};

struct EmbeddingValidationResult {
    bool valid = false;
    std::string message;
    std::optional<EmbeddingInfo> info;  // present on success only
    std::string details;
};

// Proves model endpoints by real calls before they are stored or used.
// Checks report their outcome as a result, never by throwing (a cancellation
// of the awaiting task excepted), and each makes and closes its own client.
class APIValidator {
  public:
    // The certificate rule is resolved here, once.
    explicit APIValidator(std::optional<bool> verify_ssl = std::nullopt);

    bool verify_ssl() const { return verify_ssl_; }

    // Does the endpoint answer a chat request, and which kind of tool calling
    // does the model support? Succeeds also when it supports none. Each
    // check ends within `timeout` as a whole, however slowly a server
    // answers; an expired check fails like a timed-out request.
    boost::asio::awaitable<LLMValidationResult> validate_llm_config(
        std::string endpoint, std::string api_key, std::string model,
        std::chrono::seconds timeout = DEFAULT_VALIDATION_TIMEOUT,
        std::optional<int> max_tokens = std::nullopt,
        std::optional<double> temperature = std::nullopt) const;

    // Does the endpoint produce embeddings, in the OpenAI style or the
    // "/embed" style?
    boost::asio::awaitable<EmbeddingValidationResult> validate_embedding_config(
        std::string endpoint, std::string api_key, std::string model,
        std::chrono::seconds timeout = DEFAULT_VALIDATION_TIMEOUT) const;

  private:
    // The label of the first probe the model passes, or "none". A failure
    // that ends the whole check is thrown.
    boost::asio::awaitable<std::string> detect_function_call_type(
        backend::OpenAIEndpoint& client, const std::string& model, std::optional<int> max_tokens,
        std::optional<double> temperature) const;
    boost::asio::awaitable<std::optional<EmbeddingInfo>> validate_openai_embedding(
        const std::string& endpoint, const std::string& api_key, const std::string& model,
        const runtime::http::Timeouts& limits, std::string& failure) const;
    boost::asio::awaitable<std::optional<EmbeddingInfo>> validate_mindie_embedding(
        const std::string& endpoint, const std::string& api_key,
        const runtime::http::Timeouts& limits, std::string& failure) const;

    log::Logger logger_;
    bool verify_ssl_;
};

}  // namespace tavik::tool
