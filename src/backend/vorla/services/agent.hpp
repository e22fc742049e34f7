#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "backend/vorla/models.hpp"
#include "backend/vorla/services/http.hpp"

namespace tavik::vorla {

// The agents (apps) the user may chat with.
class VorlaAgentManager {
  public:
    explicit VorlaAgentManager(VorlaHttpManager& http);

    // The published agents in the service's order; empty on any failure,
    // even when earlier pages had arrived, so a partial list is never shown
    // as the whole one.
    boost::asio::awaitable<std::vector<VorlaAgent>> get_available_agents();

  private:
    // The complete agents of one page; `total_apps` is taken from page 1.
    boost::asio::awaitable<std::vector<VorlaAgent>> fetch_page(int page, long long& total_apps);

    VorlaHttpManager& http_;
    log::Logger logger_;
};

}  // namespace tavik::vorla
