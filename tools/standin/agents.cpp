/*
 * Holds the fixed table of agents and finds one by its id. The lookup walks the same table the
 * listing function returns, so a new entry is visible to both at once.
 */
#include "standin/agents.hpp"

namespace tavik::standin {

// The table is built on the first call, which C++ makes safe between threads, and the reference
// stays valid until the program exits.
const std::vector<Agent>& builtin_agents() {
    // Entries are filled by position, so a field added in the middle of Agent shifts the values
    // here. The last string names a scenario and has to match a name in the built-in scenarios, as
    // "tools" or "confirm" does.
    static const std::vector<Agent> agents = {
        {"ops-assistant", "Ops Assistant", "Runs tool steps to inspect the host", true, true,
         "tools"},
        {"risky-ops", "Risky Operations", "Asks before running a risky tool", false, true,
         "confirm"},
        {"param-helper", "Parameter Helper", "Asks for a missing tool parameter", false, true,
         "param"},
        {"markdown-writer", "Markdown Writer", "Answers in rich Markdown", false, true, "answer"},
        {"log-analyst", "Log Analyst", "Reads journal and service logs", false, true, ""},
        {"disk-doctor", "Disk Doctor", "Finds what fills the disks", false, true, ""},
        {"network-inspector", "Network Inspector", "Checks routes, ports and DNS", false, true, ""},
        {"package-helper", "Package Helper", "Installs and updates packages", false, true, ""},
        {"security-auditor", "Security Auditor", "Reviews users, keys and firewall rules", false,
         true, ""},
        {"service-manager", "Service Manager", "Starts, stops and enables units", false, true, ""},
        {"kernel-tuner", "Kernel Tuner", "Explains sysctl settings", false, true, ""},
        {"backup-planner", "Backup Planner", "Plans and checks backups", false, true, ""},
        {"container-guide", "Container Guide", "Helps with containers and images", false, true, ""},
        {"cron-keeper", "Cron Keeper", "Reads and writes scheduled jobs", false, true, ""},
        {"user-admin", "User Admin", "Manages accounts and groups", false, true, ""},
        {"perf-profiler", "Performance Profiler", "Looks at CPU and memory use", false, true, ""},
        {"cert-watcher", "Certificate Watcher", "Checks certificate expiry", false, true, ""},
        {"mail-relay", "Mail Relay", "Checks the mail queue", false, true, ""},
        {"time-keeper", "Time Keeper", "Checks clock and time synchronisation", false, true, ""},
    };
    return agents;
}

// Compares the id exactly, including case, and returns a copy of the first match; an unknown or
// empty id gives nullopt.
std::optional<Agent> find_agent(const std::string& app_id) {
    for (const auto& agent : builtin_agents()) {
        if (agent.app_id == app_id)
            return agent;
    }
    return std::nullopt;
}

}  // namespace tavik::standin
