#pragma once

#include <optional>
#include <string>

namespace tavik::log {

// What logging takes from the program's configuration. The configuration
// store implements it, so this layer never depends on the store.
class LogSettings {
  public:
    virtual ~LogSettings() = default;
    // "DEBUG", "INFO", "WARNING" or "ERROR".
    virtual std::string log_level_name() const = 0;
    // Why the configured level cannot be used (the level then is DEBUG).
    virtual std::optional<std::string> log_level_problem() const = 0;
};

}  // namespace tavik::log
