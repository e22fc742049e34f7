#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "backend/vorla/models.hpp"
#include "backend/vorla/services/http.hpp"

namespace tavik::vorla {

// Bounds the tool-service listing like the agent listing, so a service that
// always answers with full pages cannot keep the client asking for ever.
inline constexpr int MAX_MCP_PAGES = 100;

// The tool services (MCP) of the service and their activation.
class VorlaMCPManager {
  public:
    explicit VorlaMCPManager(VorlaHttpManager& http);

    // Every tool service, unfiltered. Throws VorlaAPIError.
    boost::asio::awaitable<std::vector<MCPService>> get_mcp_services();
    // The id of the activated service instance. Throws VorlaAPIError.
    boost::asio::awaitable<std::string> activate_mcp(const std::string& mcp_id, bool active = true,
                                                     Json mcp_env = Json::object());
    // Activates, in listing order, every inactive service that is "ready";
    // stops at the first failure. Throws VorlaAPIError.
    boost::asio::awaitable<void> activate_all_mcp();

  private:
    boost::asio::awaitable<std::vector<MCPService>> fetch_page(int page);

    VorlaHttpManager& http_;
    log::Logger logger_;
};

}  // namespace tavik::vorla
