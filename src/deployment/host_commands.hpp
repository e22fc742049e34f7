#pragma once

// Host programs (sudo, dnf, systemctl, bash) as the deployment runs them:
// found on PATH, arguments one by one, never through a shell.

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "deployment/host_paths.hpp"
#include "runtime/process.hpp"

namespace tavik::deployment {

// The agent service's own unit.
inline const std::string CORVEL_UNIT = "corvel";

// A command could not be started, timed out or its output could not be read.
class HostCommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct CommandResult {
    int status = 0;
    std::string out;  // as UTF-8 (invalid bytes replaced)
    std::string err;

    bool ok() const { return status == 0; }
};

// One output line as a host command prints it (see stream_lines).
using OutputLineHandler = std::function<void(const std::string& line)>;

class HostCommands {
  public:
    explicit HostCommands(DeploymentTimings timings) : timings_(timings) {}

    // Runs to the end and captures both outputs. A command that outlives the
    // time-out is terminated. Throws HostCommandError.
    boost::asio::awaitable<CommandResult> run(std::vector<std::string> argv) const;
    // The same, with `input` as its standard input.
    boost::asio::awaitable<CommandResult> run_with_input(std::vector<std::string> argv,
                                                         std::string_view input) const;

    // `systemctl is-active <unit>`: its trimmed output ("active", "inactive", ...).
    boost::asio::awaitable<CommandResult> is_active(std::string unit) const;

    const DeploymentTimings& timings() const { return timings_; }

  private:
    DeploymentTimings timings_;
};

// Hands each line of a running child's output to `on_line` (decoded as UTF-8
// with invalid bytes dropped, trimmed, empty lines skipped; after each line
// the loop gets control back, so the screen stays live), then waits for the
// exit and returns its status. A read error ends the reading with a logged
// warning. A cancellation terminates the child's process group first.
boost::asio::awaitable<int> stream_lines(runtime::ChildProcess& process,
                                         const OutputLineHandler& on_line);

}  // namespace tavik::deployment
