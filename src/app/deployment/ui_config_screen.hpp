#pragma once

// The deployment form: the chat model and the embedding model of the new
// service, each checked against its endpoint while the user types.

#include "app/deployment/components/wizard.hpp"
#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/keys.hpp"

namespace tavik::deployment {

ftxui::Component DeploymentConfigScreen(Wizard& wizard);
std::shared_ptr<ui::KeyMap> deployment_config_keys(Wizard& wizard);

// The list of what is wrong with the form, closed with "确定".
ftxui::Component ErrorMessageScreen(Wizard& wizard, std::string title,
                                    std::vector<std::string> messages);
std::shared_ptr<ui::KeyMap> error_message_keys(Wizard& wizard);

}  // namespace tavik::deployment
