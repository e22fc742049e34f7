#pragma once

#include <functional>

#include "app/ui/ftxui_fwd.hpp"

namespace tavik::app::dialogs {

inline constexpr const char* EXIT_DIALOG_NAME = "exit-dialog";

// "确认退出吗？" with "取消" and "确认". `on_cancel` closes the dialog,
// `on_confirm` ends the application.
ftxui::Component ExitDialog(std::function<void()> on_cancel, std::function<void()> on_confirm);

}  // namespace tavik::app::dialogs
