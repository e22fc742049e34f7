#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "backend/answer_event.hpp"
#include "backend/base.hpp"
#include "backend/capabilities.hpp"
#include "backend/vorla/models.hpp"
#include "backend/vorla/services/agent.hpp"
#include "backend/vorla/services/conversation.hpp"
#include "backend/vorla/services/http.hpp"
#include "backend/vorla/services/mcp.hpp"
#include "backend/vorla/services/model.hpp"
#include "backend/vorla/services/user.hpp"
#include "backend/vorla/stream.hpp"

namespace tavik::config {
class ConfigManager;
}

namespace tavik::vorla {

// The chat client of the agent service, and the facade through which the
// rest of the program reaches every other feature of the service. It owns
// the one pooled connection and makes each manager on first use.
//
// What an answer stream needs (the connection, the conversation, the event
// decoder) lives in a session that the stream shares, so a stream still
// running when the client goes away never reaches into a dead object.
class VorlaChatClient : public backend::LLMClientBase,
                        public backend::AgentCapability,
                        public backend::ToolStepReplies,
                        public backend::AccountCapability {
  public:
    // No network traffic. `config` (optional) names the chat model on every
    // request and keeps a token obtained by login.
    VorlaChatClient(boost::asio::any_io_executor executor, std::string base_url,
                    std::string token = {}, config::ConfigManager* config = nullptr);

    VorlaHttpManager& http_manager();
    VorlaUserManager& user_manager();
    VorlaModelManager& model_manager();
    VorlaAgentManager& agent_manager();
    VorlaConversationManager& conversation_manager();
    VorlaMCPManager& mcp_manager();

    backend::AgentCapability* agents() override { return this; }
    backend::ToolStepReplies* tool_step_replies() override { return this; }
    backend::AccountCapability* account() override { return this; }
    backend::ModelAdministration* model_administration() override { return &model_manager(); }

    // Empty means plain question answering without an agent.
    void set_current_agent(std::string agent_id) override;
    const std::string& current_agent_id() const override { return current_agent_id_; }

    // Loads the user information once (logging in when the token is refused).
    boost::asio::awaitable<bool> ensure_user_info_loaded() override;
    void clear_user_info_cache() override { user_info_.reset(); }

    // From the cached user information, never from the service.
    std::string get_personal_token() const override;
    std::optional<std::string> get_user_id() const;
    std::string get_user_name() const override;
    bool get_auto_execute_status() const override;
    bool is_admin() const override;

    // Throws VorlaAPIError.
    boost::asio::awaitable<void> activate_all_mcp_services() override;
    boost::asio::awaitable<bool> update_user_info(bool auto_execute) override;
    // The published agents; empty on any failure.
    boost::asio::awaitable<std::vector<VorlaAgent>> get_available_agents();
    boost::asio::awaitable<backend::AgentListing> list_agents() override;

    const std::string& auth_token() const override;
    void set_auth_token(std::string token) override;
    std::string conversation_id() const override;

    backend::AnswerStream get_llm_response(std::string prompt) override;
    // Answers a confirmation or parameter request of the current conversation.
    backend::AnswerStream send_mcp_response(Json params) override;
    boost::asio::awaitable<void> interrupt() override;
    boost::asio::awaitable<std::vector<backend::ModelInfo>> get_available_models() override;
    void reset_conversation() override;
    boost::asio::awaitable<void> close() override;

  private:
    std::string chat_model() const;
    VorlaChatRequest chat_request(std::string question, std::optional<Json> params);
    // Runs one chat request as an answer stream; `what` names it in the log.
    backend::AnswerStream chat(VorlaChatRequest request, std::string what);
    // Stops the running answer; a failure is only logged.
    boost::asio::awaitable<void> stop();
    std::optional<Json> user_field(const char* key) const;

    struct Session;

    boost::asio::any_io_executor executor_;
    config::ConfigManager* config_;
    // First, so that the managers below, which use its connection, go first.
    std::shared_ptr<Session> session_;
    std::string current_agent_id_;
    std::optional<Json> user_info_;
    std::unique_ptr<VorlaUserManager> user_manager_;
    std::unique_ptr<VorlaModelManager> model_manager_;
    std::unique_ptr<VorlaAgentManager> agent_manager_;
    std::unique_ptr<VorlaMCPManager> mcp_manager_;
    log::Logger logger_;
};

// The text shown when no chat model is configured: what to do about it.
std::string missing_chat_model_guidance();

}  // namespace tavik::vorla
