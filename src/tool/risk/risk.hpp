#pragma once

// What a command line will do that cannot be undone, said in words before it
// runs. The line is read as the shell reads it (nothing is expanded or run)
// and checked against one table of rules; the blacklist of the command
// processor comes first and is not repeated here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::tool::risk {

enum class RiskLevel { none, medium, high };

struct RiskAssessment {
    RiskLevel level = RiskLevel::none;
    // One sentence per danger found, in the user's language, in line order.
    std::vector<std::string> reasons;
};

struct RiskContext {
    // Where the line runs; relative paths are read against it.
    std::filesystem::path working_directory;
    std::filesystem::path home;
};

RiskAssessment assess_command_line(std::string_view line, const RiskContext& context);

// The risk value the tool-step widgets know: "high", "medium", "low".
std::string_view risk_value(RiskLevel level);

}  // namespace tavik::tool::risk
