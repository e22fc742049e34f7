#pragma once

// What the command processor tells about a command line between the
// program lookup and its end, for a caller that asks the user before a risky
// line runs and keeps the audit trail. Questions to the model never come here.

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace tavik::tool::risk {

class CommandGate {
  public:
    virtual ~CommandGate() = default;

    // The blacklist refused `line`.
    virtual void blocked(const std::string& line) = 0;
    // Whether `line`, which passed the blacklist, may run now; may wait for
    // the user. False: it is not run.
    virtual boost::asio::awaitable<bool> admit(const std::string& line) = 0;
    // `line` ran and ended with `exit_status`, absent when it could not start
    // or was interrupted.
    virtual void finished(const std::string& line, std::optional<int> exit_status,
                          std::chrono::steady_clock::duration took) = 0;
};

}  // namespace tavik::tool::risk
