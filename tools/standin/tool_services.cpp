/*
 * Keeps a fixed list of tool services in memory, where only the active flag changes after
 * construction. Searching and switching take the same mutex, so a search never sees a half-made
 * change.
 */
#include "standin/tool_services.hpp"
#include "sys/text.hpp"

#include <algorithm>
#include <cctype>

namespace tavik::standin {

namespace {}  // namespace

ToolServices::ToolServices()
    : services_{
          {"mcp-shell", "Shell Tools", "Runs shell commands", true, "ready"},
          {"mcp-files", "File Tools", "Reads and writes files", false, "ready"},
          {"mcp-network", "Network Tools", "Pings hosts and lists ports", false, "ready"},
          {"mcp-database", "Database Tools", "Queries local databases", false, "installing"},
          {"mcp-legacy", "Legacy Tools", "An old service that failed to start", false, "failed"},
      } {}

// An empty keyword matches every service, since find locates an empty string at position 0. The
// result holds copies, which stay usable after the lock is released.
std::vector<ToolService> ToolServices::matching(const std::string& keyword) const {
    std::string wanted = sys::ascii_lower(keyword);
    std::lock_guard lock(mutex_);
    std::vector<ToolService> found;
    for (const auto& service : services_) {
        if (sys::ascii_lower(service.name).find(wanted) != std::string::npos ||
            sys::ascii_lower(service.description).find(wanted) != std::string::npos) {
            found.push_back(service);
        }
    }
    return found;
}

Activation ToolServices::set_active(const std::string& id, bool active, std::string& status) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(services_.begin(), services_.end(),
                           [&](const ToolService& service) { return service.id == id; });
    if (it == services_.end())
        return Activation::unknown;
    // Set before the readiness test so that a not_ready caller can report the reason; an unknown
    // id leaves `status` untouched.
    status = it->status;
    // Only switching on needs "ready"; switching off works in any state.
    if (active && it->status != "ready")
        return Activation::not_ready;
    it->is_active = active;
    return Activation::done;
}

}  // namespace tavik::standin
