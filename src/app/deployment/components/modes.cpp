/*
 * Draws the wizard's first two screens and binds their keys. The mode screen only routes to the
 * connect screen or the host check through the Wizard interface. The connect screen passes each
 * edit of its two fields to a shared ConnectionForm, which reports a status and whether connecting
 * is possible; a press of the connect button then saves the form's values and ends the wizard.
 * Both screens keep a reference to the wizard, so it must outlive them.
 */
#include "app/deployment/components/modes.hpp"

#include <memory>
#include <string>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>

#include "app/deployment/components/connection_form.hpp"
#include "app/deployment/components/form_field.hpp"
#include "app/deployment/components/wizard_button.hpp"
#include "app/ui/app_loop.hpp"
#include "app/ui/footer.hpp"
#include "app/ui/markup.hpp"
#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"

namespace tavik::deployment {
namespace {

using namespace ftxui;

// Counted in terminal cells, not characters: a Chinese character takes two, so this column holds
// at most ten of them.
constexpr int CONNECT_LABEL_WIDTH = 20;
// The connect form's labels have a colour of their own.
const Color CONNECT_LABEL_COLOR = Color::RGB(0x49, 0x63, 0xb1);

// Asked anew at each render, because the active bindings depend on the screens open at that
// moment.
Element footer_of(Wizard& wizard) {
    return ui::footer(wizard.loop().screens().active_bindings());
}

// The component tree built in the constructor serves focus and events, while OnRender lays out the
// same buttons by hand. A button added to one must be added to the other, or it is drawn but
// unreachable, or reachable but not drawn.
class ModeScreen : public ComponentBase {
  public:
    explicit ModeScreen(Wizard& wizard) : wizard_(wizard) {
        connect_ =
            WizardButton({.label = _("连接现有服务\n\n输入现有服务的 URL 和 Token 即可连接使用"),
                          .on_press = [&wizard] { wizard.open_connect_screen(); },
                          .plain_text = true});
        deploy_ = WizardButton({.label = _("部署新服务\n\n在本机部署全新的服务环境和配置"),
                                .on_press = [&wizard] { wizard.open_environment_check(); },
                                .plain_text = true});
        exit_ = ExitButton(wizard);
        Add(Container::Vertical({Container::Horizontal({connect_, deploy_}), exit_}));
    }

    Element OnRender() override {
        const app::Theme& theme = app::Theme::current();
        // GREATER_THAN sets a minimum, so the two options are at least 36 cells wide and 7 rows
        // high and still grow with a longer translation.
        auto option = [](const Component& button) {
            return button->Render() | size(WIDTH, GREATER_THAN, 36) | size(HEIGHT, GREATER_THAN, 7);
        };
        Element body = vbox({
            text(_("Tavik Assistant 初始化")) | bold | color(theme.palette().primary) | hcenter,
            text(""),
            text(_("请选择您的初始化方式：")) | hcenter,
            text(""),
            hbox({option(connect_), text("  "), option(deploy_)}) | hcenter,
            text(""),
            exit_->Render() | hcenter,
        });
        return screen_frame(body | borderStyled(ROUNDED, theme.palette().primary),
                            footer_of(wizard_));
    }

  private:
    Wizard& wizard_;
    Component connect_;
    Component deploy_;
    Component exit_;
};

class ConnectScreen : public ComponentBase {
  public:
    // The form's redraw callback captures the loop and not this screen, so a check that reports
    // late does not reach into a screen that has been closed.
    explicit ConnectScreen(Wizard& wizard)
        : wizard_(wizard),
          form_(ConnectionForm::create(wizard.loop().executor(), wizard.tasks(),
                                       [&loop = wizard.loop()] { loop.request_redraw(); })) {
        // Both fields share one callback that hands over the pair, so a change to either the URL
        // or the token is seen by the form together with the other's current value.
        auto changed = [this] { form_->on_change(url_, token_); };
        url_input_ = TextInput({.value = &url_,
                                .placeholder = _("例如：http://127.0.0.1:8002"),
                                .on_change = changed});
        token_input_ = TextInput({.value = &token_,
                                  .placeholder = _("可选，您的访问令牌"),
                                  .masked = true,
                                  .on_change = changed});
        // The enabled test holds its own reference to the form and is asked again at each frame,
        // so the button follows the check without being told.
        connect_ = WizardButton({.label = _("连接并保存"),
                                 .variant = ButtonVariant::success,
                                 .on_press = [this] { connect(); },
                                 .enabled = [form = form_] { return form->connect_enabled(); }});
        auto back = BackButton(wizard);
        auto exit = ExitButton(wizard);
        buttons_ = Container::Horizontal({connect_, back, exit});
        Add(Container::Vertical({url_input_, token_input_, buttons_}));
    }

    // Going back or quitting ends a check that is still running, since nobody is left to see its
    // result.
    ~ConnectScreen() override { form_->cancel_check(); }

    Element OnRender() override {
        const app::Theme& theme = app::Theme::current();
        auto label = [](const std::string& text_) {
            return text(text_) | bold | color(CONNECT_LABEL_COLOR);
        };
        Element body = vbox({
            text(_("连接现有后端服务")) | bold | color(theme.palette().primary) | hcenter,
            text(_("请输入您的后端服务连接信息：")),
            text(""),
            form_row(label(_("服务 URL:")), url_input_->Render(), CONNECT_LABEL_WIDTH),
            text(""),
            form_row(label(_("访问令牌:")), token_input_->Render(), CONNECT_LABEL_WIDTH),
            text(""),
            ui::render_markup(form_->status()),
            text(""),
            text_lines(
                _("提示：\n• 服务 URL 通常以 http:// 或 https:// 开头\n• "
                  "访问令牌为可选项，如果服务无需认证可留空\n• 系统会自动验证连接并保存配置")) |
                dim,
            text(""),
            buttons_->Render() | hcenter,
        });
        return screen_frame(
            body | size(WIDTH, LESS_THAN, 100) | borderStyled(ROUNDED, theme.palette().primary),
            footer_of(wizard_));
    }

  private:
    // Refuses to save until the form says it is verified, whatever the button allowed. What gets
    // saved is the form's URL and token, not the field strings of this screen.
    void connect() {
        auto& toasts = wizard_.loop().toasts();
        if (!form_->verified()) {
            toasts.notify(_("请等待连接验证完成"), ui::Severity::warning);
            return;
        }
        // A failed save is shown as a toast and the screen stays open with its input, so the user
        // can try again; finish is reached only after a save that did not throw.
        try {
            save_connection(wizard_.environment().config, form_->url(), form_->token(),
                            wizard_.environment().running_as_root);
        } catch (const std::exception& e) {
            toasts.notify(_("保存配置时发生错误: {error}", {{"error", e.what()}}),
                          ui::Severity::error);
            return;
        }
        toasts.notify(_("配置已保存，初始化完成！"), ui::Severity::information);
        wizard_.finish("connected");
    }

    Wizard& wizard_;
    std::shared_ptr<ConnectionForm> form_;
    std::string url_;
    std::string token_;
    Component url_input_;
    Component token_input_;
    Component connect_;
    Component buttons_;
};

}  // namespace

Component InitializationModeScreen(Wizard& wizard) {
    return Make<ModeScreen>(wizard);
}

Component ConnectExistingServiceScreen(Wizard& wizard) {
    return Make<ConnectScreen>(wizard);
}

// Nothing lies beneath this screen, so escape leaves the wizard here, whereas on the connect
// screen it goes back one step and ctrl+q leaves.
std::shared_ptr<ui::KeyMap> mode_screen_keys(Wizard& wizard) {
    auto keys = std::make_shared<ui::KeyMap>();
    keys->bind({"escape", "quit", _("退出"), [&wizard] { wizard.finish("exit"); }});
    return keys;
}

std::shared_ptr<ui::KeyMap> connect_screen_keys(Wizard& wizard) {
    auto keys = std::make_shared<ui::KeyMap>();
    keys->bind({"escape", "back", _("返回"), [&wizard] { wizard.close_screen(); }});
    keys->bind({"ctrl+q", "quit", _("退出"), [&wizard] { wizard.finish("exit"); }});
    return keys;
}

}  // namespace tavik::deployment
