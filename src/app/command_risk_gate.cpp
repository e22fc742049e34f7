/*
 * Assesses a command line before it runs, lets one without risk straight through, and suspends a
 * risky one until an answer arrives. The answer travels through a shared slot that admit owns and
 * others hold weakly; answer fills it and wakes the wait. The reasons found by admit stay behind
 * for the records that follow, so a line has to be finished before the next is admitted.
 */
#include "app/command_risk_gate.hpp"

#include <filesystem>
#include <utility>

#include "sys/paths.hpp"

namespace tavik::app {
namespace {

using tool::risk::RiskLevel;

tool::risk::RiskContext where_lines_run() {
    // With an error code, a working directory that cannot be read gives an empty path instead of
    // an exception.
    std::error_code error;
    tool::risk::RiskContext context;
    context.working_directory = std::filesystem::current_path(error);
    try {
        context.home = sys::home_directory();
    } catch (const std::exception&) {
        // No home known: paths below "~" are not read as the user's own.
    }
    return context;
}

}  // namespace

CommandRiskGate::CommandRiskGate(Asking asking, log::AuditTrail& trail)
    : asking_(std::move(asking)), trail_(trail) {}

void CommandRiskGate::blocked(const std::string& line) {
    // Otherwise this record would carry the reasons of the line admitted before.
    reasons_.clear();
    record(line, log::AuditDecision::blocked);
}

boost::asio::awaitable<bool> CommandRiskGate::admit(const std::string& line) {
    tool::risk::RiskAssessment risk = tool::risk::assess_command_line(line, where_lines_run());
    // Copied now, because the assessment is moved into the question below.
    reasons_ = risk.reasons;
    if (risk.level == RiskLevel::none)
        co_return true;

    auto slot = std::make_shared<std::optional<bool>>();
    waiting_ = slot;
    // Its destructor takes the question away on every way out, cancellation included.
    struct TakeAway {
        Asking& asking;
        ~TakeAway() { asking.done(); }
    } take_away{asking_};
    // The answer may come after the wait has gone (a late click): then the
    // slot has gone too and nothing happens.
    std::weak_ptr<std::optional<bool>> weak = slot;
    CommandConfirmation question{line, std::move(risk)};
    asking_.ask(question, [this, weak](bool confirmed) {
        if (auto held = weak.lock())
            answer(held, confirmed);
    });
    auto answered = [&slot] { return slot->has_value(); };
    try {
        co_await waiters_.wait_until(answered, std::chrono::steady_clock::time_point::max());
    } catch (...) {
        // Cancelled while asking: the line does not run.
        record(line, log::AuditDecision::refused);
        throw;
    }
    const bool confirmed = **slot;
    record(line, confirmed ? log::AuditDecision::confirmed : log::AuditDecision::refused);
    co_return confirmed;
}

void CommandRiskGate::answer(const std::shared_ptr<std::optional<bool>>& slot, bool confirmed) {
    // The first answer stands: a refusal that follows a click changes nothing.
    if (slot->has_value())
        return;
    *slot = confirmed;
    waiters_.notify_all();
}

void CommandRiskGate::refuse_waiting() {
    if (auto slot = waiting_.lock())
        answer(slot, false);
}

void CommandRiskGate::finished(const std::string& line, std::optional<int> exit_status,
                               std::chrono::steady_clock::duration took) {
    // Seconds with a fraction: 1500 ms is recorded as 1.5.
    record(line, log::AuditDecision::ran, exit_status, std::chrono::duration<double>(took).count());
}

void CommandRiskGate::record(const std::string& line, log::AuditDecision decision,
                             std::optional<int> exit_status, std::optional<double> seconds) {
    log::CommandAudit entry{line, decision, reasons_, exit_status, seconds};
    trail_.record(entry);
}

}  // namespace tavik::app
