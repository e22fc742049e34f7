#pragma once

#include <boost/asio/awaitable.hpp>

namespace tavik::vorla {
struct VorlaStreamEvent;
}

namespace tavik::backend {

// Receives the two interactive tool-step events of the agent service. The
// client awaits the handler inside its stream, so a handler only schedules
// the interface change and returns; the user's answer travels separately.
class MCPEventHandler {
  public:
    virtual ~MCPEventHandler() = default;
    // The service waits for the user to confirm or refuse a tool call.
    virtual boost::asio::awaitable<void> handle_waiting_for_start(
        const vorla::VorlaStreamEvent& event) = 0;
    // The service waits for the user to supply missing tool parameters.
    virtual boost::asio::awaitable<void> handle_waiting_for_param(
        const vorla::VorlaStreamEvent& event) = 0;
};

}  // namespace tavik::backend
