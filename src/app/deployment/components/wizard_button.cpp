/*
 * Implements the wizard's button as an FTXUI component, with the ready-made back and exit buttons
 * on top of it. Each render records where the button was drawn, and mouse events are tested
 * against that box. Whether the button is enabled is asked again for drawing, focus and events
 * alike, so the three follow the same condition without stored state.
 */
#include "app/deployment/components/wizard_button.hpp"

#include "app/deployment/components/wizard.hpp"

#include <utility>

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/box.hpp>

#include "app/deployment/components/form_field.hpp"
#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"

namespace tavik::deployment {
namespace {

// Names the theme style for a button that is enabled but not focused. The strings must match the
// theme's selectors; the default variant leaves the switch and takes the plain button style.
const char* variant_selector(ButtonVariant variant) {
    switch (variant) {
        case ButtonVariant::primary:
            return "button.primary";
        case ButtonVariant::success:
            return "button.success";
        case ButtonVariant::warning:
            return "button.warning";
        case ButtonVariant::error:
            return "button.error";
        case ButtonVariant::default_variant:
            break;
    }
    return "button";
}

// Gives the colour of the focused look, which is put together here rather than taken from a theme
// style.
ftxui::Color variant_color(ButtonVariant variant, const app::Palette& palette) {
    switch (variant) {
        case ButtonVariant::primary:
            return palette.primary;
        case ButtonVariant::success:
            return palette.success;
        case ButtonVariant::warning:
            return palette.warning;
        case ButtonVariant::error:
            return palette.error;
        case ButtonVariant::default_variant:
            break;
    }
    return palette.foreground;
}

class WizardButtonBase : public ftxui::ComponentBase {
  public:
    explicit WizardButtonBase(WizardButtonSpec setup) : setup_(std::move(setup)) {}

    // Called several times per frame and once per event, so the callback should be cheap and free
    // of side effects.
    bool enabled() const { return !setup_.enabled || setup_.enabled(); }

    ftxui::Element OnRender() override {
        using namespace ftxui;
        const app::Theme& theme = app::Theme::current();
        Element label = text_lines(setup_.label, true);
        // A button can become disabled while it still holds the focus; it must then look disabled,
        // not focused.
        const bool focused = Focused() && enabled();
        if (focused && !setup_.plain_text)
            label = label | bold;
        if (!enabled()) {
            label = label | borderStyled(ROUNDED) | theme.style("button:disabled");
        } else if (focused) {
            const auto colour = variant_color(setup_.variant, theme.palette());
            label = label | color(colour) | borderStyled(DOUBLE, colour);
        } else {
            label = label | theme.style(variant_selector(setup_.variant));
        }
        // Stores the drawn position for OnEvent. It is applied last so that the box includes the
        // border and a click on the border counts.
        return label | reflect(box_);
    }

    bool OnEvent(ftxui::Event event) override {
        // An event left unhandled here stays available to the other components.
        if (!enabled())
            return false;
        if (event.is_mouse()) {
            const ftxui::Mouse& mouse = event.mouse();
            // CaptureMouse fails while another component holds the mouse, for example during a
            // drag, and the event is then not ours.
            if (!box_.Contain(mouse.x, mouse.y) || !CaptureMouse(event))
                return false;
            // The action runs when the left button is released over the box; pressing it down only
            // moves the focus.
            if (mouse.button == ftxui::Mouse::Left && mouse.motion == ftxui::Mouse::Released) {
                TakeFocus();
                press();
                return true;
            }
            if (mouse.button == ftxui::Mouse::Left && mouse.motion == ftxui::Mouse::Pressed) {
                TakeFocus();
                return true;
            }
            return false;
        }
        if (event == ftxui::Event::Return || event == ftxui::Event::Character(' ')) {
            press();
            return true;
        }
        return false;
    }

    // Containers pass over components that are not focusable, which is how arrow keys skip a
    // disabled button.
    bool Focusable() const override { return enabled(); }

  private:
    void press() {
        if (setup_.on_press)
            setup_.on_press();
    }

    WizardButtonSpec setup_;
    ftxui::Box box_;
};

}  // namespace

ftxui::Component WizardButton(WizardButtonSpec setup) {
    return ftxui::Make<WizardButtonBase>(std::move(setup));
}

ftxui::Component BackButton(Wizard& wizard) {
    return WizardButton({.label = _("返回"),
                         .variant = ButtonVariant::primary,
                         .on_press = [&wizard] { wizard.close_screen(); }});
}

ftxui::Component ExitButton(Wizard& wizard) {
    return WizardButton({.label = _("退出"),
                         .variant = ButtonVariant::error,
                         .on_press = [&wizard] { wizard.finish("exit"); }});
}

}  // namespace tavik::deployment
