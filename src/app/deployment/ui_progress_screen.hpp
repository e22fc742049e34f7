#pragma once

// The progress screen: runs the deployment when shown, with its step, its
// log and the outcome, and offers finish, retry, reconfigure and cancel.

#include "app/deployment/components/wizard.hpp"
#include "app/ui/ftxui_fwd.hpp"
#include "deployment/models.hpp"

namespace tavik::deployment {

ftxui::Component DeploymentProgressScreen(Wizard& wizard, DeploymentConfig config);

}  // namespace tavik::deployment
