#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include "backend/vorla/models.hpp"
#include "backend/vorla/services/http.hpp"

namespace tavik::vorla {

// The agents (apps) the user may chat with.
class VorlaAgentManager {
  public:
    explicit VorlaAgentManager(VorlaHttpManager& http);

    // The published agents in the service's order, or what went wrong; a
    // failure after earlier pages had arrived is a failure, so a partial
    // list is never shown as the whole one. A cancellation goes on.
    boost::asio::awaitable<boost::system::result<std::vector<VorlaAgent>, std::string>>
    list_published_agents();
    // The same, empty on any failure.
    boost::asio::awaitable<std::vector<VorlaAgent>> get_available_agents();

  private:
    // The complete agents of one page; `total_apps` is taken from page 1.
    boost::asio::awaitable<std::vector<VorlaAgent>> fetch_page(int page, long long& total_apps);

    VorlaHttpManager& http_;
    log::Logger logger_;
};

}  // namespace tavik::vorla
