#pragma once

// The wizard's first screens: the choice between connecting to a running
// service and deploying one here, and the connect screen.

#include "app/deployment/components/wizard.hpp"
#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/keys.hpp"

namespace tavik::deployment {

ftxui::Component InitializationModeScreen(Wizard& wizard);
ftxui::Component ConnectExistingServiceScreen(Wizard& wizard);

// The bindings of each screen (shown in the footer, with priority over the app's).
std::shared_ptr<ui::KeyMap> mode_screen_keys(Wizard& wizard);
std::shared_ptr<ui::KeyMap> connect_screen_keys(Wizard& wizard);

}  // namespace tavik::deployment
