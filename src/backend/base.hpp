#pragma once

#include <exception>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "backend/answer_event.hpp"
#include "backend/models.hpp"

namespace tavik::backend {

namespace asio = boost::asio;

// What only some backends offer (capabilities.hpp).
class AccountCapability;
class AgentCapability;
class ConversationMemory;
class ModelAdministration;
class ToolStepReplies;

// The one chat-client interface the rest of the program talks to.
class LLMClientBase {
  public:
    virtual ~LLMClientBase() = default;

    // Sends one user prompt; the stream yields the answer as it arrives.
    // Dropping the stream, or cancelling its consumer, ends the request.
    virtual AnswerStream get_llm_response(std::string prompt) = 0;
    // Stops the request in flight, if any.
    virtual asio::awaitable<void> interrupt() = 0;
    virtual asio::awaitable<std::vector<ModelInfo>> get_available_models() = 0;
    // Forgets the conversation so the next prompt starts a new one.
    virtual void reset_conversation() = 0;
    // Releases the connection; the client is not used afterwards.
    virtual asio::awaitable<void> close() = 0;

    // The client's optional features, null where its backend has none; each
    // lives as long as the client.
    virtual AgentCapability* agents() { return nullptr; }
    virtual ToolStepReplies* tool_step_replies() { return nullptr; }
    virtual AccountCapability* account() { return nullptr; }
    virtual ModelAdministration* model_administration() { return nullptr; }
    virtual ConversationMemory* conversation_memory() { return nullptr; }
};

// Scoped use: runs `body(client)` and then closes the client, whatever ended
// the body. An error of the body goes on to the caller (a failure to close
// does not replace it); without one, a failure to close does.
template <class Body>
asio::awaitable<void> use_client(LLMClientBase& client, Body body) {
    std::exception_ptr error;
    try {
        co_await body(client);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        co_await client.close();
    } catch (...) {
        if (!error)
            throw;
    }
    if (error)
        std::rethrow_exception(error);
}

}  // namespace tavik::backend
