#pragma once

// The audit trail as `logs --audit` prints it: one row per entry with its
// time, decision, exit status and command line, the newest last.

#include <ostream>
#include <string>
#include <vector>

namespace tavik::cli {

// `entries` are the JSON lines of the trail, oldest first. Text from the
// trail is made safe to print: a recorded line may hold control characters.
void print_audit_table(const std::vector<std::string>& entries, std::ostream& out);

}  // namespace tavik::cli
