/*
 * Draws the form for the model settings of a deployment and the modal that lists its errors. The
 * inputs write straight into the string fields of a DeploymentForm, which also runs the model
 * checks and decides whether deployment may start. Pressing the deploy button asks the form for a
 * request and leads to a toast, the error modal or the progress screen. The selected tab index is
 * shared by the toggle, the panes, the drawing and the focus order.
 */
#include "app/deployment/ui_config_screen.hpp"

#include <memory>
#include <string>
#include <vector>

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/terminal.hpp>

#include "app/deployment/components/form_field.hpp"
#include "app/deployment/components/wizard_button.hpp"
#include "app/deployment/ui_form.hpp"
#include "app/focus_cycle.hpp"
#include "app/tui_header.hpp"
#include "app/ui/app_loop.hpp"
#include "app/ui/footer.hpp"
#include "app/ui/markdown/printable.hpp"
#include "app/ui/markup.hpp"
#include "app/ui/text.hpp"
#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"

namespace tavik::deployment {
namespace {

using namespace ftxui;

constexpr int FORM_LABEL_WIDTH = 18;
constexpr int ERROR_PANEL_MAX_WIDTH = 80;
constexpr int ERROR_LIST_MAX_HEIGHT = 20;

Element label(const std::string& text_) {
    return text(text_) | bold;
}

// The blank row on top sets the status level with the label beside it, which form_row also moves
// down by one row.
Element status_cell(const ModelCheckView& view) {
    return vbox({text(""), app::ui::render_markup(view.text) | italic});
}

Element header(int width) {
    app::NoskaHeader noska(_("部署助手"), "");
    return noska.render(width);
}

// Two tabs of inputs over one row of buttons. The constructor builds the component tree for focus
// and events, and OnRender arranges the same components with labels. The input vectors are read by
// position in the pane functions, so their order is part of the contract between the two.
class ConfigScreen : public ComponentBase {
  public:
    // The form's callbacks capture the loop and not this screen, so a check that ends late can
    // still ask for a redraw or show a toast without touching a closed screen.
    explicit ConfigScreen(Wizard& wizard)
        : wizard_(wizard),
          form_(DeploymentForm::create(
              wizard.loop().executor(), wizard.tasks(),
              [&loop = wizard.loop()] { loop.request_redraw(); },
              [&loop = wizard.loop()](const std::string& message) {
                  loop.toasts().notify(message, ui::Severity::error);
              })) {
        auto& llm = form_->llm_fields;
        auto& embedding = form_->embedding_fields;
        // These callbacks hold a bare pointer to the form, and the inputs below point at strings
        // inside it, so neither may be used once the form is gone.
        auto llm_changed = [form = form_.get()] { form->llm_changed(); };
        auto embedding_changed = [form = form_.get()] { form->embedding_changed(); };
        const std::string endpoint_example = _("例如：http://localhost:11434/v1");
        const std::string key_example = _("例如：sk-xxxxxxxxxxxxxxxx");

        // Only the endpoint, key and model report their edits, through llm_changed. The four
        // numeric settings have no callback; their text just sits in the form until a request is
        // made. The order here is also the order in which Tab visits the fields.
        llm_inputs_ = {
            TextInput({&llm.endpoint, endpoint_example, false, llm_changed}),
            TextInput({&llm.api_key, key_example, true, llm_changed}),
            TextInput({&llm.model, _("例如：deepseek-llm-7b-chat"), false, llm_changed}),
            TextInput({&llm.max_tokens, "", false, {}}),
            TextInput({&llm.ctx_length, "", false, {}}),
            TextInput({&llm.temperature, "", false, {}}),
            TextInput({&llm.timeout, "", false, {}}),
        };
        // Same pattern as above: the first three fields report their edits, the context length
        // does not.
        embedding_inputs_ = {
            TextInput({&embedding.endpoint, endpoint_example, false, embedding_changed}),
            TextInput({&embedding.api_key, key_example, true, embedding_changed}),
            TextInput({&embedding.model, _("例如：bge-m3"), false, embedding_changed}),
            TextInput({&embedding.ctx_length, "", false, {}}),
        };
        tab_labels_ = {_("LLM 配置"), _("Embedding 配置")};
        auto tabs = app::as_choice(Toggle(&tab_labels_, &tab_));
        // Container::Tab passes events to the pane chosen by tab_ only, so the hidden pane's
        // fields cannot be edited by accident.
        auto panes = Container::Tab(
            {Container::Vertical(llm_inputs_), Container::Vertical(embedding_inputs_)}, &tab_);
        // The enabled test holds its own reference to the form and is asked at each frame, so the
        // button opens up as soon as the form allows it.
        auto deploy = app::as_choice(
            WizardButton({.label = _("开始部署"),
                          .variant = ButtonVariant::success,
                          .on_press = [this] { deploy_pressed(); },
                          .enabled = [form = form_] { return form->deploy_enabled(); }}));
        auto cancel = app::as_choice(WizardButton(
            {.label = _("取消"), .variant = ButtonVariant::error, .on_press = [&wizard] {
                 wizard.finish("cancelled");
             }}));
        buttons_ = Container::Horizontal({deploy, cancel});
        tabs_ = tabs;
        // Tab walks the tab choice, the shown pane's fields and the buttons
        // that can be pressed, and round again: FTXUI's toggle would take it
        // as "next tab", and the button row would keep it among its buttons.
        Add(app::with_tab_focus(
            Container::Vertical({tabs, panes, buttons_}), [this, deploy, cancel] {
                // Built anew on each call, because both the tab and the buttons' state may have
                // changed. With the LLM tab shown and the deploy button not focusable, the round
                // has 9 stops: the tabs, 7 fields and cancel. With the embedding tab and both
                // buttons it has 7.
                Components order{tabs_};
                const Components& fields = tab_ == 0 ? llm_inputs_ : embedding_inputs_;
                order.insert(order.end(), fields.begin(), fields.end());
                for (const Component& button : {deploy, cancel}) {
                    if (button->Focusable())
                        order.push_back(button);
                }
                return order;
            }));
    }

    // Closing the screen ends model checks that are still running.
    ~ConfigScreen() override { form_->cancel_checks(); }

    Element OnRender() override {
        const app::Theme& theme = app::Theme::current();
        // Read at each render so that the panel follows a resized terminal. 120 columns give a
        // panel of 114 and a header of 110; from 137 columns on, the panel stays at 130. The
        // border is added outside this width.
        const int width = panel_width(ftxui::Terminal::Size().dimx);
        Element pane = tab_ == 0 ? llm_pane() : embedding_pane();
        Element panel = vbox({
                            header(std::max(10, width - 4)),
                            tabs_->Render() | hcenter,
                            separator(),
                            pane | vscroll_indicator | yframe | flex,
                            text(""),
                            buttons_->Render() | hcenter,
                        }) |
                        size(WIDTH, EQUAL, width) | borderStyled(ROUNDED, theme.palette().primary);
        // The footer is fetched at each render too, so it shows the bindings active at that
        // moment.
        return screen_frame(panel, ui::footer(wizard_.loop().screens().active_bindings()));
    }

  private:
    Element row(const std::string& text_, const Component& input) {
        return form_row(label(text_), input->Render(), FORM_LABEL_WIDTH);
    }

    // The indexes follow the order of llm_inputs_; the status row is no input and takes no index.
    // With the title and eight rows of three lines the pane is 25 lines high, which is why the
    // caller puts it in a scrolling frame.
    Element llm_pane() {
        return vbox({
            text(_("大语言模型配置")) | bold,
            row(_("API 端点:"), llm_inputs_[0]),
            row(_("API 密钥:"), llm_inputs_[1]),
            row(_("模型名称:"), llm_inputs_[2]),
            form_row(label(_("验证状态:")), status_cell(form_->llm_check()), FORM_LABEL_WIDTH),
            row(_("最大输出令牌数:"), llm_inputs_[3]),
            row(_("上下文长度:"), llm_inputs_[4]),
            row(_("Temperature:"), llm_inputs_[5]),
            row(_("请求超时 (秒):"), llm_inputs_[6]),
        });
    }

    // The indexes follow embedding_inputs_, where position 3 is the context length and not a token
    // limit as in the LLM pane.
    Element embedding_pane() {
        return vbox({
            text(_("嵌入模型配置")) | bold,
            row(_("API 端点:"), embedding_inputs_[0]),
            row(_("API 密钥:"), embedding_inputs_[1]),
            row(_("模型名称:"), embedding_inputs_[2]),
            form_row(label(_("验证状态:")), status_cell(form_->embedding_check()),
                     FORM_LABEL_WIDTH),
            row(_("上下文长度:"), embedding_inputs_[3]),
        });
    }

    // The checks go from narrow to broad. An input error is a single message and fits a toast,
    // while broken rules come as a list and get the modal; both leave the form open for
    // correction. The config is dereferenced without a test, so request_deployment must fill it
    // whenever it reports neither kind of error.
    void deploy_pressed() {
        DeployRequest request = form_->request_deployment();
        if (request.input_error) {
            wizard_.loop().toasts().notify(*request.input_error, ui::Severity::error);
            return;
        }
        if (!request.rule_errors.empty()) {
            wizard_.show_errors(_("配置验证失败"), std::move(request.rule_errors));
            return;
        }
        wizard_.open_progress_screen(std::move(*request.config));
    }

    Wizard& wizard_;
    std::shared_ptr<DeploymentForm> form_;
    std::vector<std::string> tab_labels_;
    int tab_ = 0;
    Components llm_inputs_;
    Components embedding_inputs_;
    Component tabs_;
    Component buttons_;
};

// Lists messages in a panel over the screen that opened it. It copies nothing from the form: title
// and messages are moved in and belong to this screen.
class ErrorScreen : public ComponentBase {
  public:
    // An empty title is replaced by a general one, so the panel is not left without a heading.
    ErrorScreen(Wizard& wizard, std::string title, std::vector<std::string> messages)
        : title_(title.empty() ? _("错误") : std::move(title)), messages_(std::move(messages)) {
        ok_ = WizardButton({.label = _("确定"),
                            .variant = ButtonVariant::primary,
                            .on_press = [&wizard] { wizard.close_screen(); }});
        Add(ok_);
    }

    Element OnRender() override {
        const app::Theme& theme = app::Theme::current();
        Elements lines;
        // Each message becomes a paragraph, which wraps at the panel's width where a plain text
        // element would be cut off.
        for (const auto& message : messages_)
            lines.push_back(paragraph("• " + ui::markdown::printable_text(message)));
        // Takes 60 percent of the terminal up to the maximum: 120 columns give 72, and from 134 on
        // it stays at 80.
        const int width = std::min(ERROR_PANEL_MAX_WIDTH, ftxui::Terminal::Size().dimx * 60 / 100);
        // clear_under wipes what lies behind the panel and has to come before center; applied
        // after it, the whole screen would be wiped and not just the panel's area.
        return vbox({
                   text(""),
                   text(title_) | bold | color(theme.palette().error),
                   text(""),
                   vbox(std::move(lines)) | yframe | size(HEIGHT, LESS_THAN, ERROR_LIST_MAX_HEIGHT),
                   text(""),
                   ok_->Render() | hcenter,
               }) |
               size(WIDTH, EQUAL, width) | borderStyled(ROUNDED, theme.palette().error) |
               clear_under | center;
    }

  private:
    std::string title_;
    std::vector<std::string> messages_;
    Component ok_;
};

}  // namespace

Component DeploymentConfigScreen(Wizard& wizard) {
    return Make<ConfigScreen>(wizard);
}

// Escape goes back without asking, and the destructor of the closed screen then cancels its
// checks.
std::shared_ptr<ui::KeyMap> deployment_config_keys(Wizard& wizard) {
    auto keys = std::make_shared<ui::KeyMap>();
    keys->bind({"escape", "back", _("返回"), [&wizard] { wizard.close_screen(); }});
    return keys;
}

Component ErrorMessageScreen(Wizard& wizard, std::string title, std::vector<std::string> messages) {
    return Make<ErrorScreen>(wizard, std::move(title), std::move(messages));
}

// Escape does the same as the panel's only button.
std::shared_ptr<ui::KeyMap> error_message_keys(Wizard& wizard) {
    auto keys = std::make_shared<ui::KeyMap>();
    keys->bind({"escape", "close", _("确定"), [&wizard] { wizard.close_screen(); }});
    return keys;
}

}  // namespace tavik::deployment
