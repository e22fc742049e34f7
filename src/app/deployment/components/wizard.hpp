#pragma once

// What the wizard's screens need from the application around them: the
// loop, the task set for their background work, the settings of this run,
// and the way to the next screen. Screens know this interface only, so they
// can be built and driven in tests without the full application.

#include <string>
#include <vector>

#include "app/deployment/components/host_check.hpp"
#include "deployment/service.hpp"
#include "runtime/task_set.hpp"

namespace tavik::app::ui {
class AppLoop;
}  // namespace tavik::app::ui

namespace tavik::deployment {

namespace ui = app::ui;

class Wizard {
  public:
    virtual ~Wizard() = default;

    virtual ui::AppLoop& loop() = 0;
    virtual runtime::TaskSet& tasks() = 0;
    // Where the host, the configuration and the service are.
    virtual const DeploymentEnvironment& environment() const = 0;
    // The two host tests, bound to a deployment service of their own.
    virtual HostChecks host_checks() = 0;

    virtual void open_connect_screen() = 0;
    virtual void open_environment_check() = 0;
    virtual void open_deployment_form() = 0;
    virtual void open_progress_screen(DeploymentConfig config) = 0;
    virtual void show_errors(std::string title, std::vector<std::string> messages) = 0;
    // Closes the screen on top, back to the one beneath.
    virtual void close_screen() = 0;
    // Ends the application; `result` is what the wizard logs as its outcome.
    virtual void finish(std::string result) = 0;
};

}  // namespace tavik::deployment
