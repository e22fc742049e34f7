#pragma once

// What only some backends can do. A client hands each of these out through
// LLMClientBase, or null when its backend lacks it, so callers ask for a
// feature instead of testing for a concrete client.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include "backend/base.hpp"
#include "backend/models.hpp"

namespace tavik::backend {

// One message of the conversation as the chat-completions API takes it.
struct ChatMessage {
    std::string role;  // "user" or "assistant"
    std::string content;

    bool operator==(const ChatMessage&) const = default;
};

using ConversationHistory = std::vector<ChatMessage>;

// A conversation the client keeps itself; its owner carries it over to the
// client that replaces this one.
class ConversationMemory {
  public:
    virtual ~ConversationMemory() = default;
    // Oldest first.
    virtual const ConversationHistory& conversation_history() const = 0;
    virtual void set_conversation_history(ConversationHistory history) = 0;
};

// An agent of the service: the app id a chat request names, and its name.
struct AgentInfo {
    std::string id;
    std::string name;

    bool operator==(const AgentInfo&) const = default;
};

// The published agents in the service's order, or why they could not be had.
using AgentListing = boost::system::result<std::vector<AgentInfo>, std::string>;

// Agents (the service's apps) that answer instead of the plain model.
class AgentCapability {
  public:
    virtual ~AgentCapability() = default;
    // A cancellation goes on; any other failure is the listing's error.
    virtual asio::awaitable<AgentListing> list_agents() = 0;
    // Empty means plain question answering without an agent.
    virtual void set_current_agent(std::string agent_id) = 0;
    virtual const std::string& current_agent_id() const = 0;
};

// Answers to tool steps that wait for the user, within the conversation
// that asked.
class ToolStepReplies {
  public:
    virtual ~ToolStepReplies() = default;
    // The conversation the service announced; empty before it has.
    virtual std::string conversation_id() const = 0;
    // The user's answer; the stream yields the service's continuation.
    virtual AnswerStream send_mcp_response(Json params) = 0;
};

// The user's account at the service.
class AccountCapability {
  public:
    virtual ~AccountCapability() = default;
    // Loads the user information once (logging in when the token is refused).
    virtual asio::awaitable<bool> ensure_user_info_loaded() = 0;
    virtual void clear_user_info_cache() = 0;
    // From the cached user information, never from the service.
    virtual std::string get_personal_token() const = 0;
    virtual std::string get_user_name() const = 0;
    virtual bool get_auto_execute_status() const = 0;
    virtual bool is_admin() const = 0;
    virtual asio::awaitable<bool> update_user_info(bool auto_execute) = 0;
    // Switches on the user's tool services that are ready; throws on failure.
    virtual asio::awaitable<void> activate_all_mcp_services() = 0;
    // The token the client sends.
    virtual const std::string& auth_token() const = 0;
    // Takes another token; the next request opens a fresh connection with it.
    virtual void set_auth_token(std::string token) = 0;
};

// The service's model registry, for an administrator.
class ModelAdministration {
  public:
    virtual ~ModelAdministration() = default;
    // Empty on any failure.
    virtual asio::awaitable<std::vector<ModelInfo>> get_available_models() = 0;
    virtual asio::awaitable<bool> create_or_update_model(const LLMConfig& config) = 0;
    virtual asio::awaitable<bool> delete_model(const std::string& llm_id) = 0;
    virtual asio::awaitable<std::optional<LLMConfig>> get_model_config(
        const std::string& llm_id) = 0;
    virtual asio::awaitable<bool> update_global_setting(const LLMGlobalSetting& setting) = 0;
};

}  // namespace tavik::backend
