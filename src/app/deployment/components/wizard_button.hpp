#pragma once

// The buttons of the init wizard: a bordered label in one of the theme's
// variants, pressed with enter or a click, skipped by focus and drawn dimmed
// while disabled. Focus shows as a double border, so it stays visible on
// buttons whose text must not be highlighted (the two large mode options).

#include <functional>
#include <string>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::deployment {

enum class ButtonVariant { default_variant, primary, success, warning, error };

struct WizardButtonSpec {
    std::string label;  // may hold line breaks
    ButtonVariant variant = ButtonVariant::default_variant;
    std::function<void()> on_press;
    // Read at every frame and event; absent means always enabled.
    std::function<bool()> enabled;
    // Keeps the text plain when focused (no bold, no highlight).
    bool plain_text = false;
};

ftxui::Component WizardButton(WizardButtonSpec setup);

class Wizard;
// The two buttons every screen after the first ends with: back one screen,
// and leave the wizard.
ftxui::Component BackButton(Wizard& wizard);
ftxui::Component ExitButton(Wizard& wizard);

}  // namespace tavik::deployment
