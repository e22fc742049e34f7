#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "backend/vorla/services/http.hpp"

namespace tavik::vorla {

// The id of the conversation the service keeps for the current chat. The
// first prompt goes out without one; the service announces it in the answer
// stream, and every later prompt carries it.
class VorlaConversationManager {
  public:
    explicit VorlaConversationManager(VorlaHttpManager& http);

    // Empty before the first answer and after a reset.
    std::string get_conversation_id() const { return conversation_id_.value_or(""); }
    // An empty id, or the current one again, changes nothing.
    void set_conversation_id(const std::string& conversation_id);
    void reset_conversation();

    // Asks the service to stop the running answer. Never opens a connection
    // of its own: without a pooled client there is nothing to stop.
    boost::asio::awaitable<void> stop_conversation();

    // Catalogue operations, which the chat flow does not use.
    boost::asio::awaitable<std::string> create_conversation(std::string llm_id = {});
    // Newest first.
    boost::asio::awaitable<std::vector<std::string>> get_conversation_list();
    boost::asio::awaitable<bool> is_conversation_empty(std::string conversation_id);

  private:
    VorlaHttpManager& http_;
    std::optional<std::string> conversation_id_;
    log::Logger logger_;
};

}  // namespace tavik::vorla
