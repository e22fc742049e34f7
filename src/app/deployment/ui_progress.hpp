#pragma once

// What the progress screen does, apart from drawing: one deployment run at a
// time on the engine, the step label, the newest log line of each report
// written to the log view, the outcome, and which buttons are offered.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/deployment/ui_log_view.hpp"
#include "deployment/models.hpp"
#include "deployment/service.hpp"
#include "runtime/task_set.hpp"

namespace tavik::deployment {

enum class ProgressPhase { running, succeeded, failed };

struct ProgressButtons {
    bool finish = false;
    bool retry = false;
    bool reconfigure = false;
    bool cancel = true;
};

ProgressButtons buttons_for(ProgressPhase phase);

// "步骤 N/M: name"; a state without numbered steps shows its name only,
// and nothing (absent) when it has no name either.
std::optional<std::string> step_label_for(const DeploymentState& state);

// How a log line of the engine is shown: green when it starts with "✓",
// red when it starts with "✗", else as it is.
std::string colour_log_line(const std::string& line);

class DeploymentRun : public std::enable_shared_from_this<DeploymentRun> {
  public:
    struct Hooks {
        std::function<void()> changed;  // what is shown changed
        std::function<void(const std::string&)> notify_information;
        std::function<void(const std::string&)> notify_error;
    };

    static std::shared_ptr<DeploymentRun> create(boost::asio::any_io_executor executor,
                                                 runtime::TaskSet& tasks,
                                                 std::shared_ptr<DeploymentService> service,
                                                 DeploymentConfig config, Hooks hooks);

    // Starts a run (the screen calls it when it is shown, and for a retry).
    void start();
    // "重试": a running task is cancelled and a new run starts with the
    // same configuration and service.
    void retry();
    // "取消部署": terminates the installer script and cancels the run (a
    // host command that is running finishes first, and the log says that
    // the run waits for it); false when no run was going (the application
    // then ends).
    bool cancel();
    // The screen is going: the run stops without showing anything more.
    void abandon();

    // Called with the engine's state at every report.
    void on_progress(const DeploymentState& state);

    ProgressPhase phase() const { return phase_; }
    ProgressButtons buttons() const;
    bool running() const;
    bool succeeded() const { return phase_ == ProgressPhase::succeeded; }
    bool cancelled() const { return cancelled_; }
    const std::string& step_label() const { return step_label_; }
    LogView& log() { return log_; }
    const LogView& log() const { return log_; }

  private:
    DeploymentRun(boost::asio::any_io_executor executor, runtime::TaskSet& tasks,
                  std::shared_ptr<DeploymentService> service, DeploymentConfig config, Hooks hooks);
    static boost::asio::awaitable<void> run(std::weak_ptr<DeploymentRun> self,
                                            std::shared_ptr<DeploymentService> service,
                                            DeploymentConfig config, std::uint64_t generation);
    // The run of `generation` is still the one shown.
    bool is_current(std::uint64_t generation) const { return generation == generation_; }
    void set_label(std::string label);
    void write(const std::string& markup);
    void fail();

    boost::asio::any_io_executor executor_;
    runtime::TaskSet& tasks_;
    std::shared_ptr<DeploymentService> service_;
    DeploymentConfig config_;
    Hooks hooks_;
    std::optional<runtime::TaskId> task_;
    std::uint64_t generation_ = 0;
    ProgressPhase phase_ = ProgressPhase::running;
    bool cancelled_ = false;
    std::string step_label_;
    std::string last_line_;
    LogView log_;
};

}  // namespace tavik::deployment
