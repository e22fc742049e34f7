#pragma once

// The tool services (MCP) and their activation. A service can be switched
// on only once it is installed ("ready").

#include <mutex>
#include <string>
#include <vector>

namespace tavik::standin {

struct ToolService {
    std::string id;
    std::string name;
    std::string description;
    bool is_active = false;
    std::string status;  // "ready", "installing", "failed"
};

enum class Activation { done, unknown, not_ready };

class ToolServices {
  public:
    ToolServices();

    // Services whose name or description holds `keyword` (any case).
    std::vector<ToolService> matching(const std::string& keyword) const;
    Activation set_active(const std::string& id, bool active, std::string& status);

  private:
    mutable std::mutex mutex_;
    std::vector<ToolService> services_;
};

}  // namespace tavik::standin
