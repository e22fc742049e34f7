#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "backend/base.hpp"
#include "backend/capabilities.hpp"

namespace tavik::backend {

// A host that does not answer should not leave the user waiting for the
// operating system's own limit; an answer, once it flows, may take as long as
// the model needs, so nothing else is limited.
inline constexpr std::chrono::seconds OPENAI_CONNECT_TIMEOUT{30};
// How long interrupt() waits for the cancelled request to wind down.
inline constexpr std::chrono::seconds OPENAI_INTERRUPT_WAIT{5};

// Chat client for any endpoint that speaks the OpenAI chat-completions API.
// The endpoint keeps no state, so the client keeps the whole conversation and
// sends it with every prompt.
class OpenAIClient : public LLMClientBase, public ConversationMemory {
  public:
    // No network traffic happens here. Without `verify_ssl` the certificate
    // rule of the environment decides.
    OpenAIClient(boost::asio::any_io_executor executor, std::string base_url, std::string model,
                 std::string api_key = {}, std::optional<bool> verify_ssl = std::nullopt);
    ~OpenAIClient() override;
    OpenAIClient(const OpenAIClient&) = delete;
    OpenAIClient& operator=(const OpenAIClient&) = delete;

    // Streams the answer to `prompt`. The prompt joins the history at once
    // and the answer when it has ended with some text. On an error, or when
    // cancelled while the answer was arriving, the prompt is taken out again
    // so the history only holds turns that happened.
    AnswerStream get_llm_response(std::string prompt) override;
    // Cancels the running request and waits until it has ended.
    boost::asio::awaitable<void> interrupt() override;
    // The endpoint's model list; empty when it cannot be had.
    boost::asio::awaitable<std::vector<ModelInfo>> get_available_models() override;
    void reset_conversation() override;
    boost::asio::awaitable<void> close() override;

    const std::string& model() const;
    const std::string& base_url() const;
    bool verify_ssl() const;

    ConversationMemory* conversation_memory() override { return this; }
    // Oldest first. The owner carries it over when it replaces this client.
    const ConversationHistory& conversation_history() const override;
    void set_conversation_history(ConversationHistory history) override;

  private:
    // Shared with running answers, so an answer that outlives the client
    // (its stream still held by the consumer) never touches freed state.
    struct Session;
    std::shared_ptr<Session> session_;
};

}  // namespace tavik::backend
