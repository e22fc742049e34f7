#pragma once

// The assistant's backend session: the one chat client of the run, its
// replacement after a saved change of the settings, and keeping the
// client's token in step with the configuration. No terminal UI here.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "backend/base.hpp"
#include "backend/capabilities.hpp"

namespace tavik::config {
class ConfigManager;
}

namespace tavik::app {

class BackendSession {
  public:
    // Who keeps the clients alive: the owner of the run closes an adopted
    // client at its end, and a retired one (replaced) in the background.
    struct Keeping {
        std::function<std::shared_ptr<backend::LLMClientBase>(
            std::unique_ptr<backend::LLMClientBase>)>
            adopt;
        std::function<void(std::shared_ptr<backend::LLMClientBase>)> retire;
    };

    // Makes the client for the configured backend (no network traffic);
    // `agent_id` is the agent its chat requests name.
    BackendSession(boost::asio::any_io_executor executor, config::ConfigManager& config,
                   Keeping keeping, const std::string& agent_id);

    backend::LLMClientBase& client() { return *client_; }

    // Replaces the client after the connection settings changed. A kept
    // conversation history goes over to the new client; true when the new
    // client has an account whose token is to be synchronised.
    bool replace(const std::string& agent_id);

    // The agent of the next chat request (for a backend with agents).
    void set_agent(const std::string& agent_id);

    // The conversation the service announced; "" without one.
    std::string conversation_id() const;

    // Gives the client the configured token when it sends another one.
    void sync_client_token();
    // Stores the personal token the service hands out in the configuration.
    // Throws what loading the user information or saving throws.
    boost::asio::awaitable<void> synchronise_personal_token();

  private:
    boost::asio::any_io_executor executor_;
    config::ConfigManager& config_;
    Keeping keeping_;
    std::shared_ptr<backend::LLMClientBase> client_;
};

}  // namespace tavik::app
