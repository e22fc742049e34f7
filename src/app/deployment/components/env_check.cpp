/*
 * Draws the wizard page that reports on the operating system and sudo, and offers the way on once
 * the state of the checks allows it. The constructor builds the buttons and spawns the checks as a
 * background task. Task and screen share one state object, which each redraw reads afresh, and the
 * destructor cancels the task.
 */
#include "app/deployment/components/env_check.hpp"

#include <memory>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include "app/deployment/components/form_field.hpp"
#include "app/deployment/components/host_check.hpp"
#include "app/deployment/components/wizard_button.hpp"
#include "app/ui/app_loop.hpp"
#include "app/ui/footer.hpp"
#include "app/ui/markup.hpp"
#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"

namespace tavik::deployment {
namespace {

using namespace ftxui;

class EnvironmentCheck : public ComponentBase {
  public:
    explicit EnvironmentCheck(Wizard& wizard)
        : wizard_(wizard), state_(std::make_shared<HostCheckState>()) {
        // The enabled test captures the shared state by value, so it needs no pointer to the
        // screen.
        continue_ =
            WizardButton({.label = _("继续配置"),
                          .variant = ButtonVariant::success,
                          .on_press = [&wizard] { wizard.open_deployment_form(); },
                          .enabled = [state = state_] { return state->continue_enabled(); }});
        auto back = BackButton(wizard);
        auto exit = ExitButton(wizard);
        // Focus starts on "返回" and moves to "继续配置" once it is offered.
        buttons_ = Container::Horizontal({continue_, back, exit}, &selected_);
        Add(buttons_);
        start();
    }

    // Without this the task could go on asking for redraws and raising notifications for a page
    // that has gone.
    ~EnvironmentCheck() override {
        if (task_)
            wizard_.tasks().cancel(*task_);
    }

    Element OnRender() override {
        // Moves the focus once only: selected_ goes from 1 to 0 on the first render that offers
        // the button, and offered_ then keeps later redraws from pulling the user back to it.
        if (state_->continue_enabled() && !offered_) {
            offered_ = true;
            selected_ = 0;
        }
        const app::Theme& theme = app::Theme::current();
        // The status is read as markup, the description as plain text, so brackets in the
        // description appear as they are.
        auto row = [](const HostCheckRow& item) {
            return hbox({ui::render_markup(item.status) | hcenter | size(WIDTH, EQUAL, 4),
                         text("  "), text(item.description) | xflex}) |
                   vcenter | size(HEIGHT, EQUAL, 3);
        };
        // The content takes 60 to 80 columns and at least 16 rows, and the border adds one cell on
        // each side. The filler absorbs spare rows, which keeps the buttons at the bottom.
        Element panel = vbox({
                            text(_("环境检查")) | bold | color(theme.palette().primary) | hcenter,
                            text(""),
                            text(""),
                            row(state_->os),
                            text(""),
                            row(state_->sudo),
                            filler(),
                            text(""),
                            text(""),
                            buttons_->Render() | hcenter,
                        }) |
                        size(WIDTH, LESS_THAN, 80) | size(WIDTH, GREATER_THAN, 60) |
                        size(HEIGHT, GREATER_THAN, 16) |
                        borderStyled(ROUNDED, theme.palette().primary);
        return screen_frame(panel, ui::footer(wizard_.loop().screens().active_bindings()));
    }

  private:
    void start() {
        auto& loop = wizard_.loop();
        // The coroutine is static and shares ownership of the state, so it touches nothing of the
        // screen object itself.
        task_ = wizard_.tasks().spawn("host-check", guarded(wizard_.host_checks(), state_, loop));
    }

    // Anything but the two tests failing shows up as a notification.
    static boost::asio::awaitable<void> guarded(HostChecks checks,
                                                std::shared_ptr<HostCheckState> state,
                                                ui::AppLoop& loop) {
        std::string error;
        try {
            std::function<void()> redraw = [&loop] { loop.request_redraw(); };
            // Bound to a name first, so no temporary lives across the suspension.
            auto check = run_host_check(std::move(checks), state, std::move(redraw));
            co_await std::move(check);
            co_return;
        } catch (const std::exception& e) {
            // Closing the page cancels the task, which must not be reported as an error.
            if (runtime::is_cancellation(std::current_exception()))
                throw;
            error = e.what();
        }
        // Reached only after a failure, since a completed check has already returned.
        loop.toasts().notify(_("环境检查过程中发生异常: {error}", {{"error", error}}),
                             ui::Severity::error);
    }

    Wizard& wizard_;
    std::shared_ptr<HostCheckState> state_;
    std::optional<runtime::TaskId> task_;
    Component continue_;
    Component buttons_;
    // Index into the button row: 0 is continue, 1 back, 2 exit.
    int selected_ = 1;
    bool offered_ = false;
};

}  // namespace

Component EnvironmentCheckScreen(Wizard& wizard) {
    return Make<EnvironmentCheck>(wizard);
}

std::shared_ptr<ui::KeyMap> environment_check_keys(Wizard& wizard) {
    auto keys = std::make_shared<ui::KeyMap>();
    // The binding refers to the wizard, which must therefore outlive the key map.
    keys->bind({"escape", "back", _("返回"), [&wizard] { wizard.close_screen(); }});
    return keys;
}

}  // namespace tavik::deployment
