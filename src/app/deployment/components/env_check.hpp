#pragma once

// The host check screen of the deployment path.

#include "app/deployment/components/wizard.hpp"
#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/keys.hpp"

namespace tavik::deployment {

// Starts the host check when created.
ftxui::Component EnvironmentCheckScreen(Wizard& wizard);
std::shared_ptr<ui::KeyMap> environment_check_keys(Wizard& wizard);

}  // namespace tavik::deployment
