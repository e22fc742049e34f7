#pragma once

// Plays a scenario's script as agent-service events into a sink.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "standin/answers.hpp"

namespace tavik::standin {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Both false when the answer must end: the client went away, the user
    // stopped it, or the server shuts down.
    virtual bool send(const std::string& payload) = 0;
    virtual bool pause(std::chrono::milliseconds duration) = 0;
};

struct PlayResult {
    bool completed = true;
    std::string text;  // the answer text sent, for the conversation's records
};

PlayResult play_script(const nlohmann::json& script, const std::string& conversation_id,
                       const Values& values, EventSink& sink);

}  // namespace tavik::standin
