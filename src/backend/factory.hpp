#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "backend/base.hpp"

namespace tavik::config {
class ConfigManager;
}

namespace tavik::backend {

// Makes the chat client for the configured backend. Never contacts it.
class BackendFactory {
  public:
    // Throws std::invalid_argument for a backend this build cannot serve.
    static std::unique_ptr<LLMClientBase> create_client(boost::asio::any_io_executor executor,
                                                        config::ConfigManager& config);
};

}  // namespace tavik::backend
