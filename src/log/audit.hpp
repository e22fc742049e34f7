#pragma once

// The audit trail: one JSON line for every decision about a command line or
// a tool step, kept in the user's state directory so an administrator can
// later see what ran, what was refused and what was confirmed. Writing it
// never stands in a command's way: a failure is reported once and otherwise
// ignored.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::log {

// `asked`: a question of a one-shot command, which never runs anything.
enum class AuditDecision { ran, blocked, refused, confirmed, asked };

std::string_view audit_decision_name(AuditDecision decision);

// One submitted command line.
struct CommandAudit {
    std::string line;
    AuditDecision decision = AuditDecision::ran;
    std::vector<std::string> reasons;
    // Only for a line that ran.
    std::optional<int> exit_status;
    std::optional<double> duration_seconds;
};

// One answer to the agent service about a tool step: a confirmation or
// refusal, or parameter values (of which only the names are kept).
struct ToolStepAudit {
    std::string agent;
    std::string tool;
    std::string risk;
    AuditDecision decision = AuditDecision::confirmed;
    std::vector<std::string> parameter_names;
};

inline constexpr std::uintmax_t AUDIT_ROTATE_BYTES = 10 * 1024 * 1024;

// audit.log in the program's state directory; empty when no home directory
// is known.
std::filesystem::path audit_log_path();

class AuditTrail {
  public:
    using FailureReport = std::function<void(const std::string& error)>;

    explicit AuditTrail(std::filesystem::path file, std::uintmax_t rotate_at = AUDIT_ROTATE_BYTES);

    // Appends one entry: local time with its offset, user, host, working
    // directory, and the record with its secrets redacted. Never throws.
    void record(const CommandAudit& entry);
    void record(const ToolStepAudit& entry);

    // Told about the first failure to write, and only that one: a trail that
    // cannot be written is worth one warning, not one per command.
    void on_failure(FailureReport report) { report_ = std::move(report); }

    const std::filesystem::path& file() const { return file_; }

  private:
    void append(const std::string& json_line);
    void append_failed(const std::string& error);

    std::filesystem::path file_;
    std::uintmax_t rotate_at_;
    FailureReport report_;
    bool failure_reported_ = false;
};

// The newest `count` entries, oldest first, from the file and the copy
// rotation kept; lines that are no JSON object are passed over. Throws
// std::filesystem::filesystem_error when the file cannot be read.
std::vector<std::string> read_audit_entries(const std::filesystem::path& file, std::size_t count);

}  // namespace tavik::log
