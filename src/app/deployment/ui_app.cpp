/*
 * Runs the init wizard from start to result. backend_init prepares configuration and logging, then
 * run_deployment_application creates the runtime and a DeploymentApp, whose constructor puts the
 * mode screen on the loop's screen stack. From there the screens call back through the Wizard
 * interface to push further screens, close the top one, or finish, which stores a result and stops
 * the loop.
 */
#include "app/deployment/ui_app.hpp"

#include <chrono>
#include <csignal>
#include <stdexcept>

#include <ftxui/component/component.hpp>

#include "app/deployment/components/env_check.hpp"
#include "app/deployment/components/modes.hpp"
#include "app/deployment/init_entry.hpp"
#include "app/deployment/ui_config_screen.hpp"
#include "app/deployment/ui_progress_screen.hpp"
#include "app/program_runtime.hpp"
#include "deployment/environment.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/event_loop.hpp"

namespace tavik::deployment {
namespace {

log::Logger ui_app_logger() {
    return log::get_logger("tavik.deployment.init");
}

}  // namespace

// The base component draws an empty text, since what the user sees comes from the screen stack.
// The ctrl+q binding goes into the loop's own key map, not into that of one screen.
DeploymentApp::DeploymentApp(ui::AppLoop& loop, runtime::TaskSet& tasks,
                             DeploymentEnvironment environment)
    : loop_(loop),
      tasks_(tasks),
      environment_(std::move(environment)),
      base_(ftxui::Renderer([] { return ftxui::text(""); })) {
    loop_.keys().bind({"ctrl+q", "quit", _("退出"), [this] { finish("exit"); }});
    loop_.screens().push(
        InitializationModeScreen(*this), {},
        {.name = "mode", .kind = ui::ScreenKind::full, .keys = mode_screen_keys(*this)});
}

DeploymentApp::~DeploymentApp() {
    close_all_screens();
}

void DeploymentApp::close_all_screens() {
    // The call in the condition does the work: each pass removes one screen, until dismiss reports
    // that none was left.
    while (loop_.screens().dismiss()) {
    }
}

HostChecks DeploymentApp::host_checks() {
    // Both closures share one service, which lives until the last copy of either is gone. The
    // checks can therefore outlast the screen that asked for them.
    auto service = std::make_shared<DeploymentService>(loop_.executor(), environment_);
    return {[service] { return service->detect_orvane(); },
            [service] { return service->check_sudo_privileges(); }};
}

void DeploymentApp::open_connect_screen() {
    loop_.screens().push(
        ConnectExistingServiceScreen(*this), {},
        {.name = "connect", .kind = ui::ScreenKind::full, .keys = connect_screen_keys(*this)});
}

void DeploymentApp::open_environment_check() {
    loop_.screens().push(EnvironmentCheckScreen(*this), {},
                         {.name = "environment-check",
                          .kind = ui::ScreenKind::full,
                          .keys = environment_check_keys(*this)});
}

void DeploymentApp::open_deployment_form() {
    loop_.screens().push(DeploymentConfigScreen(*this), {},
                         {.name = "deployment-config",
                          .kind = ui::ScreenKind::full,
                          .keys = deployment_config_keys(*this)});
}

// No key map is given, so unlike the other screens this one gets no escape binding here.
void DeploymentApp::open_progress_screen(DeploymentConfig config) {
    loop_.screens().push(DeploymentProgressScreen(*this, std::move(config)), {},
                         {.name = "deployment-progress", .kind = ui::ScreenKind::full});
}

void DeploymentApp::show_errors(std::string title, std::vector<std::string> messages) {
    // Opened as a modal over the form, so closing it returns to the form with its input intact.
    loop_.screens().push(ErrorMessageScreen(*this, std::move(title), std::move(messages)), {},
                         {.name = "error-message",
                          .kind = ui::ScreenKind::modal,
                          .keys = error_message_keys(*this)});
}

void DeploymentApp::close_screen() {
    // The mode screen is the wizard's floor: closing it would leave nothing.
    if (loop_.screens().depth() > 1)
        loop_.screens().dismiss();
}

void DeploymentApp::finish(std::string result) {
    // Set before the exit request, because run_deployment_application reads the result once the
    // loop has ended.
    result_ = std::move(result);
    loop_.exit();
}

std::string run_deployment_application(DeploymentEnvironment environment) {
    // The runtime is declared first and so destroyed last: the app's destructor still closes
    // screens on the runtime's loop.
    app::ProgramRuntime runtime;
    DeploymentApp app(runtime.loop(), runtime.tasks(), std::move(environment));
    // The screens go before the tasks they watch are cancelled.
    runtime.on_shutdown([&app] { app.close_all_screens(); });
    // An exit code of 128 plus the signal number is the shell convention for a program ended by a
    // signal; SIGINT is 2, which makes 130.
    if (runtime.run(app.base()) == 128 + SIGINT)
        throw WizardInterrupted();
    return app.result();
}

void backend_init() {
    // This and the configuration steps below stand outside the try block, so their errors go
    // straight to the caller.
    const DeploymentEnvironment environment = wizard_environment();
    config::ConfigManager config(environment.config);
    ui_app_logger()->info(config.validate_and_update_config() ? "配置文件已更新"
                                                              : "配置文件检查完成");
    // The log goes to its file only: the wizard owns the terminal.
    log::setup_logging(&config);
    log::disable_console_output();
    // The order of the handlers matters. WizardInterrupted derives from std::exception and not
    // from std::runtime_error, so without its own handler it would reach the last one and be
    // thrown on. A runtime_error is logged and ends the wizard quietly; other standard exceptions,
    // such as std::logic_error, are logged and passed on.
    try {
        const std::string result = run_deployment_application(environment);
        ui_app_logger()->info("部署结果: {}", result);
    } catch (const WizardInterrupted&) {
        ui_app_logger()->warn("用户中断部署");
    } catch (const std::runtime_error&) {
        log::log_exception(ui_app_logger(), "部署过程中发生错误");
    } catch (const std::exception&) {
        log::log_exception(ui_app_logger(), "未预期的错误");
        throw;
    }
}

}  // namespace tavik::deployment
