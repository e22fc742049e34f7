#include "app/tui_backend.hpp"

#include "app/tui_log.hpp"
#include "backend/factory.hpp"
#include "config/manager.hpp"

namespace tavik::app {

BackendSession::BackendSession(boost::asio::any_io_executor executor, config::ConfigManager& config,
                               Keeping keeping, const std::string& agent_id)
    : executor_(std::move(executor)),
      config_(config),
      keeping_(std::move(keeping)),
      client_(keeping_.adopt(backend::BackendFactory::create_client(executor_, config_))) {
    set_agent(agent_id);
}

bool BackendSession::replace(const std::string& agent_id) {
    std::optional<backend::ConversationHistory> history;
    if (auto* memory = client_->conversation_memory())
        history = memory->conversation_history();
    keeping_.retire(std::move(client_));
    client_ = keeping_.adopt(backend::BackendFactory::create_client(executor_, config_));
    if (auto* memory = client_->conversation_memory(); memory && history)
        memory->set_conversation_history(std::move(*history));
    set_agent(agent_id);
    return client_->account() != nullptr;
}

void BackendSession::set_agent(const std::string& agent_id) {
    auto* agents = client_->agents();
    if (agents && !agent_id.empty() && agent_id != agents->current_agent_id())
        agents->set_current_agent(agent_id);
}

std::string BackendSession::conversation_id() const {
    auto* replies = client_->tool_step_replies();
    return replies ? replies->conversation_id() : std::string();
}

void BackendSession::sync_client_token() {
    auto* account = client_->account();
    if (!account)
        return;
    const std::string& configured = config_.get_corvel_key();
    const std::string& used = account->auth_token();
    if (configured == used)
        return;
    tui_logger()->info("检测到 token 状态不一致，同步中... (配置: {}字符, 客户端: {}字符)",
                       configured.size(), used.size());
    // A new token means a new pool: the next request opens a fresh connection.
    account->set_auth_token(configured);
    account->clear_user_info_cache();
    tui_logger()->info("客户端 token 状态已同步");
}

boost::asio::awaitable<void> BackendSession::synchronise_personal_token() {
    // Held, so that a replacement meanwhile leaves this one alive to finish.
    auto client = client_;
    auto* account = client->account();
    if (!account)
        co_return;
    auto load = account->ensure_user_info_loaded();
    const bool loaded = co_await std::move(load);
    // The client may have been replaced meanwhile; its token is not ours.
    if (client != client_)
        co_return;
    if (!loaded) {
        tui_logger()->warn("加载用户信息失败");
        co_return;
    }
    std::string token = account->get_personal_token();
    if (token.empty()) {
        tui_logger()->info("服务器未返回 personalToken，跳过同步");
        co_return;
    }
    if (token == config_.get_corvel_key()) {
        tui_logger()->info("PersonalToken 与配置一致，无需同步");
        co_return;
    }
    tui_logger()->info("检测到 personalToken 变更，正在同步到配置...");
    config_.set_corvel_key(std::move(token));
    tui_logger()->info("PersonalToken 已同步到配置文件");
}

}  // namespace tavik::app
