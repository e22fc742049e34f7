#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "backend/capabilities.hpp"
#include "backend/models.hpp"
#include "backend/vorla/services/http.hpp"

namespace tavik::vorla {

// The service's model registry. Listing is open to every user; everything
// else is refused before sending unless the administrator check agrees.
// The models a listing gave, and how many of its entries could not be read
// as a model (no id, not an object, a value of the wrong type): an operator
// who is not told about them would take them for missing.
struct ModelListing {
    std::vector<backend::ModelInfo> models;
    std::size_t skipped = 0;
};

class VorlaModelManager : public backend::ModelAdministration {
  public:
    using AdminCheck = std::function<bool()>;

    VorlaModelManager(VorlaHttpManager& http, AdminCheck is_admin);

    // Empty on any failure.
    boost::asio::awaitable<std::vector<backend::ModelInfo>> get_available_models() override;
    // The same, with the count of entries left out.
    boost::asio::awaitable<ModelListing> list_models();
    // The following throw VorlaPermissionError for a non-administrator.
    // Throws VorlaAPIError.
    boost::asio::awaitable<bool> create_or_update_model(const backend::LLMConfig& config) override;
    // Throws VorlaAPIError.
    boost::asio::awaitable<bool> delete_model(const std::string& llm_id) override;
    // Nothing on any failure but a refusal.
    boost::asio::awaitable<std::optional<backend::LLMConfig>> get_model_config(
        const std::string& llm_id) override;
    // Throws VorlaAPIError.
    boost::asio::awaitable<bool> update_global_setting(
        const backend::LLMGlobalSetting& setting) override;

  private:
    // One administrator's change; any status but 200 fails with `failure`
    // followed by the status.
    struct AdminWrite {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> query;
        std::optional<std::string> body;
        std::string failure;
        log::LogExtras extras;
    };

    void require_admin() const;
    boost::asio::awaitable<void> write(AdminWrite call);

    VorlaHttpManager& http_;
    AdminCheck is_admin_;
    log::Logger logger_;
};

}  // namespace tavik::vorla
