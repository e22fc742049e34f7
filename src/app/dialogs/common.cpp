#include "app/dialogs/common.hpp"

#include <ftxui/component/component.hpp>

#include "app/ui/button.hpp"
#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"

namespace tavik::app::dialogs {

ftxui::Component ExitDialog(std::function<void()> on_cancel, std::function<void()> on_confirm) {
    using namespace ftxui;
    const Theme& theme = Theme::current();
    // Only the focused button wears its colour: a red Confirm beside a
    // focused Cancel would read as if Enter confirmed.
    auto cancel = ui::button(_("取消"), std::move(on_cancel), "button.primary", "button");
    auto confirm = ui::button(_("确认"), std::move(on_confirm), "button.error", "button");
    auto buttons = Container::Horizontal({cancel, confirm});
    return Renderer(buttons, [=, &theme] {
        return vbox({text(_("确认退出吗？")) | center, text(""),
                     hbox({cancel->Render(), text("   "), confirm->Render()}) | center}) |
               border | size(WIDTH, GREATER_THAN, 30) | theme.style("#exit-dialog");
    });
}

}  // namespace tavik::app::dialogs
