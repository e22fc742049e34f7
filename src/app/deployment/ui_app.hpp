#pragma once

// The init wizard as a full-screen application. The entry the `init`
// command calls is in init_entry.hpp.

#include <exception>
#include <string>

#include "app/deployment/components/wizard.hpp"
#include "app/ui/ftxui_fwd.hpp"

namespace tavik::deployment {

class DeploymentApp : public Wizard {
  public:
    DeploymentApp(ui::AppLoop& loop, runtime::TaskSet& tasks, DeploymentEnvironment environment);
    // Closes every screen while the task set still exists.
    ~DeploymentApp() override;

    // The component to run the loop with; the mode screen is already on it.
    ftxui::Component base() const { return base_; }
    // What ended the wizard ("connected", "completed", "cancelled", "exit").
    const std::string& result() const { return result_; }
    void close_all_screens();

    ui::AppLoop& loop() override { return loop_; }
    runtime::TaskSet& tasks() override { return tasks_; }
    const DeploymentEnvironment& environment() const override { return environment_; }
    HostChecks host_checks() override;

    void open_connect_screen() override;
    void open_environment_check() override;
    void open_deployment_form() override;
    void open_progress_screen(DeploymentConfig config) override;
    void show_errors(std::string title, std::vector<std::string> messages) override;
    void close_screen() override;
    void finish(std::string result) override;

  private:
    ui::AppLoop& loop_;
    runtime::TaskSet& tasks_;
    DeploymentEnvironment environment_;
    ftxui::Component base_;
    std::string result_ = "exit";
};

// The wizard was ended by an interrupt from the keyboard (SIGINT).
class WizardInterrupted : public std::exception {
  public:
    const char* what() const noexcept override { return "interrupted"; }
};

// Runs the wizard until it ends; returns its result. Throws
// WizardInterrupted when an interrupt ended it.
std::string run_deployment_application(DeploymentEnvironment environment);

}  // namespace tavik::deployment
