#pragma once

// Holds a risky command line back until the user has said yes, and records
// every decision about a command line in the audit trail. How the user is
// asked is up to the caller (the screen shows the confirmation widget of a
// tool step in place of the input line); nothing here knows a terminal.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log/audit.hpp"
#include "runtime/waiters.hpp"
#include "tool/risk/command_gate.hpp"
#include "tool/risk/risk.hpp"

namespace tavik::app {

// A risky line waiting for the user's answer.
struct CommandConfirmation {
    std::string line;
    tool::risk::RiskAssessment risk;
};

class CommandRiskGate final : public tool::risk::CommandGate {
  public:
    // `ask` puts the question before the user, who answers through the
    // callable (true: run it) at most once; `done` takes the question away
    // once it is answered or the line was cancelled.
    struct Asking {
        std::function<void(const CommandConfirmation&, std::function<void(bool)>)> ask;
        std::function<void()> done;
    };

    CommandRiskGate(Asking asking, log::AuditTrail& trail);

    void blocked(const std::string& line) override;
    boost::asio::awaitable<bool> admit(const std::string& line) override;
    void finished(const std::string& line, std::optional<int> exit_status,
                  std::chrono::steady_clock::duration took) override;

    // A line still waiting is refused (its question was taken away).
    void refuse_waiting();

  private:
    void answer(const std::shared_ptr<std::optional<bool>>& slot, bool confirmed);
    void record(const std::string& line, log::AuditDecision decision,
                std::optional<int> exit_status = std::nullopt,
                std::optional<double> seconds = std::nullopt);

    Asking asking_;
    log::AuditTrail& trail_;
    runtime::Waiters waiters_;
    // The answer of the line waiting now; lives as long as its wait.
    std::weak_ptr<std::optional<bool>> waiting_;
    // The reasons found in the line admitted last, for its record once it ran.
    std::vector<std::string> reasons_;
};

}  // namespace tavik::app
