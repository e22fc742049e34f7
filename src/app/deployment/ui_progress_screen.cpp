/*
 * Shows one deployment run as a panel with a step label, a scrolling log and four buttons. The
 * constructor creates the run, wires the buttons to it and starts it at once; the destructor
 * abandons it. The run's hooks ask the loop for a redraw or a toast, and each frame reads the
 * label, phase and button states back from the run, so the screen keeps no copy of them except the
 * phase last shown. That copy tells OnRender when to move the focus.
 */
#include "app/deployment/ui_progress_screen.hpp"

#include <memory>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/terminal.hpp>

#include "app/deployment/components/form_field.hpp"
#include "app/deployment/components/wizard_button.hpp"
#include "app/deployment/ui_progress.hpp"
#include "app/tui_header.hpp"
#include "app/ui/app_loop.hpp"
#include "app/ui/footer.hpp"
#include "app/ui/markdown/printable.hpp"
#include "app/ui/text.hpp"
#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"

namespace tavik::deployment {
namespace {

using namespace ftxui;

class ProgressScreen : public ComponentBase {
  public:
    ProgressScreen(Wizard& wizard, DeploymentConfig config) : wizard_(wizard) {
        auto& loop = wizard.loop();
        // The hooks capture the loop by reference, so it has to outlive the run. They do not
        // capture the screen, which may go first.
        run_ = DeploymentRun::create(
            loop.executor(), wizard.tasks(),
            std::make_shared<DeploymentService>(loop.executor(), wizard.environment()),
            std::move(config),
            {.changed = [&loop] { loop.request_redraw(); },
             .notify_information =
                 [&loop](const std::string& message) {
                     loop.toasts().notify(message, ui::Severity::information);
                 },
             .notify_error =
                 [&loop](const std::string& message) {
                     loop.toasts().notify(message, ui::Severity::error);
                 }});
        // The button callbacks hold this shared pointer, so the run stays valid for as long as a
        // button exists. The run does not refer back to the buttons, so no ownership cycle arises.
        auto run = run_;
        auto finish = WizardButton({.label = _("完成"),
                                    .variant = ButtonVariant::success,
                                    .on_press = [&wizard] { wizard.finish("completed"); },
                                    .enabled = [run] { return run->buttons().finish; }});
        auto retry = WizardButton({.label = _("重试"),
                                   .variant = ButtonVariant::warning,
                                   .on_press = [run] { run->retry(); },
                                   .enabled = [run] { return run->buttons().retry; }});
        auto reconfigure = WizardButton({.label = _("重新配置"),
                                         .variant = ButtonVariant::primary,
                                         .on_press = [&wizard] { wizard.close_screen(); },
                                         .enabled = [run] { return run->buttons().reconfigure; }});
        // Serves two cases: with a task going, a press cancels it and the screen stays; once the
        // task has ended, cancel() returns false and the wizard finishes.
        auto cancel = WizardButton({.label = _("取消部署"),
                                    .variant = ButtonVariant::error,
                                    .on_press =
                                        [run, &wizard] {
                                            if (!run->cancel())
                                                wizard.finish("cancelled");
                                        },
                                    .enabled = [run] { return run->buttons().cancel; }});
        log_ = LogViewComponent(run_->log());
        // The order fixes the indexes OnRender assigns to selected_: 0 finish, 1 retry, 2
        // reconfigure, 3 cancel.
        buttons_ = Container::Horizontal({finish, retry, reconfigure, cancel}, &selected_);
        Add(Container::Vertical({log_, buttons_}, &focus_row_));
        // Started last, when the whole screen is wired. If the launch fails, the phase is already
        // failed, and the first frame moves the focus to retry.
        run_->start();
    }

    // Releasing run_ would not stop the work, because the coroutine shares the service; abandon
    // cancels it explicitly.
    ~ProgressScreen() override { run_->abandon(); }

    Element OnRender() override {
        const app::Theme& theme = app::Theme::current();
        const auto size_now = ftxui::Terminal::Size();
        const int width = panel_width(size_now.dimx);
        // The focus follows the outcome to the button that now makes sense.
        const ProgressPhase phase = run_->phase();
        // Only a change of phase moves the focus, so between changes the user's own choice of
        // button survives redraws. A retry brings the phase back to running and the focus to
        // cancel.
        if (phase != shown_phase_) {
            shown_phase_ = phase;
            focus_row_ = 1;
            selected_ = phase == ProgressPhase::succeeded ? 0
                        : phase == ProgressPhase::failed  ? 1
                                                          : 3;
        }
        app::NoskaHeader header(_("部署助手"), "");
        // The height comes from the terminal with a floor of 16: 40 rows give 40 * 95 / 100 - 1 =
        // 37, and the border, applied after the size, makes that 39.
        Element panel = vbox({
                            header.render(std::max(10, width - 4)),
                            text(""),
                            text(_("部署进度:")) | bold,
                            text(ui::markdown::printable_text(run_->step_label())) |
                                color(theme.palette().primary),
                            text(""),
                            log_->Render() | flex,
                            buttons_->Render() | hcenter,
                        }) |
                        size(WIDTH, EQUAL, width) |
                        size(HEIGHT, EQUAL, std::max(16, size_now.dimy * 95 / 100 - 1)) |
                        borderStyled(ROUNDED, theme.palette().primary);
        return screen_frame(panel, ui::footer(wizard_.loop().screens().active_bindings()));
    }

  private:
    Wizard& wizard_;
    std::shared_ptr<DeploymentRun> run_;
    Component log_;
    Component buttons_;
    // These starting values match the running phase. The first frame of a normal start sees no
    // change of phase, so they put the focus on cancel.
    int selected_ = 3;
    int focus_row_ = 1;
    ProgressPhase shown_phase_ = ProgressPhase::running;
};

}  // namespace

Component DeploymentProgressScreen(Wizard& wizard, DeploymentConfig config) {
    return Make<ProgressScreen>(wizard, std::move(config));
}

}  // namespace tavik::deployment
