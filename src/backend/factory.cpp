/*
 * Chooses the chat client class by the configured backend and passes it the connection settings as
 * they are at the time of the call. The caller owns the client it gets back.
 */
#include "backend/factory.hpp"

#include <stdexcept>
#include <string>

#include "backend/openai.hpp"
#include "backend/vorla/client.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"

namespace tavik::backend {

std::unique_ptr<LLMClientBase> BackendFactory::create_client(boost::asio::any_io_executor executor,
                                                             config::ConfigManager& config) {
    switch (config.get_backend()) {
        case config::Backend::OPENAI:
            return std::make_unique<OpenAIClient>(std::move(executor), config.get_base_url(),
                                                  config.get_model(), config.get_api_key());
        case config::Backend::CORVEL:
            // Unlike the client above, this one also gets a plain pointer to the configuration,
            // which carries no ownership, so config must stay alive while the client may use it.
            return std::make_unique<vorla::VorlaChatClient>(
                std::move(executor), config.get_corvel_url(), config.get_corvel_key(), &config);
    }
    // The configuration admits only the two backends above; this guards
    // against a value that slipped past it.
    throw std::invalid_argument(
        _("不支持的后端类型: {backend}", {{"backend", static_cast<int>(config.get_backend())}}));
}

}  // namespace tavik::backend
