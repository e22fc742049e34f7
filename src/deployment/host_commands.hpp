#pragma once

// Host programs (sudo, dnf, systemctl, bash) as the deployment runs them:
// found on PATH, arguments one by one, never through a shell.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

// The newest lines of a command's output, kept to explain its failure: a
// command may print without end, and what explains it comes last.
class OutputTail {
  public:
    explicit OutputTail(std::size_t limit) : limit_(limit) {}
    void add(const std::string& line) {
        if (lines_.size() == limit_)
            lines_.pop_front();
        lines_.push_back(line);
    }
    const std::deque<std::string>& lines() const { return lines_; }

  private:
    std::size_t limit_;
    std::deque<std::string> lines_;
};

// How every host command of a deployment starts: outside the exit sweep of
// process groups, so what a host script leaves running (a tool server)
// outlives the wizard.
runtime::ProcessOptions host_process_options();

// Copies share one count of the host commands running, so the whole
// deployment knows whether a cancellation has to wait for one.
class HostCommands {
  public:
    explicit HostCommands(DeploymentTimings timings)
        : timings_(timings), running_(std::make_shared<std::size_t>(0)) {}

    // Runs to the end and captures both outputs. A command that outlives the
    // time-out is terminated. Throws HostCommandError.
    boost::asio::awaitable<CommandResult> run(std::vector<std::string> argv) const;
    // The same, with `input` as its standard input.
    boost::asio::awaitable<CommandResult> run_with_input(std::vector<std::string> argv,
                                                         std::string_view input) const;

    // `systemctl is-active <unit>`: its trimmed output ("active", "inactive", ...).
    boost::asio::awaitable<CommandResult> is_active(std::string unit) const;

    const DeploymentTimings& timings() const { return timings_; }

    // Runs `operation` to its end even when the caller is cancelled
    // meanwhile: a package transaction or a systemctl call cut half-way can
    // leave the host inconsistent. The caller's cancellation takes effect at
    // its next wait, so the deployment stops before its next step.
    template <class T>
    boost::asio::awaitable<T> to_completion(boost::asio::awaitable<T> operation) const;
    // Whether one of these commands is running now.
    bool busy() const { return *running_ > 0; }

  private:
    template <class T>
    static boost::asio::awaitable<T> counted_uncancellable(std::shared_ptr<std::size_t> running,
                                                           boost::asio::awaitable<T> operation);

    DeploymentTimings timings_;
    std::shared_ptr<std::size_t> running_;
};

template <class T>
boost::asio::awaitable<T> HostCommands::counted_uncancellable(std::shared_ptr<std::size_t> running,
                                                              boost::asio::awaitable<T> operation) {
    namespace asio = boost::asio;
    co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
    struct Count {
        std::size_t& running;
        explicit Count(std::size_t& count) : running(++count) {}
        ~Count() { --running; }
    } count(*running);
    co_return co_await std::move(operation);
}

template <class T>
boost::asio::awaitable<T> HostCommands::to_completion(boost::asio::awaitable<T> operation) const {
    namespace asio = boost::asio;
    // A coroutine of its own that ignores cancellation: the caller's
    // cancellation reaches it and is dropped there.
    auto executor = co_await asio::this_coro::executor;
    auto shielded = counted_uncancellable(running_, std::move(operation));
    auto spawned = asio::co_spawn(executor, std::move(shielded), asio::use_awaitable);
    co_return co_await std::move(spawned);
}

// Hands each line of a running child's output to `on_line` (decoded as UTF-8
// with invalid bytes dropped, trimmed, empty lines skipped; after each line
// the loop gets control back, so the screen stays live), then waits for the
// exit and returns its status. A read error ends the reading with a logged
// warning. A cancellation terminates the child's process group first.
boost::asio::awaitable<int> stream_lines(runtime::ChildProcess& process,
                                         const OutputLineHandler& on_line);

}  // namespace tavik::deployment
