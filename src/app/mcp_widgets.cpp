/*
 * Builds what the user sees while an agent runs tools: a progress text that grows step by step, a
 * yes/no prompt, and a form for missing values. The service's request content is read leniently,
 * so a field of the wrong type counts as absent. Both request widgets copy the conversation id
 * into their callback and hand it back with the answer, so the caller knows which conversation it
 * belongs to. The widgets only report through these callbacks; they neither close themselves nor
 * block a second answer.
 */
#include "app/mcp_widgets.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>

#include "app/focus_cycle.hpp"
#include "app/ui/button.hpp"
#include "app/ui/markdown/printable.hpp"
#include "app/ui/text.hpp"
#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"
#include "sys/text.hpp"

namespace tavik::app {

// index_ maps an identifier to its position in steps_. Steps are only appended or overwritten in
// place, never removed, so stored positions stay right. Each call passes the whole joined text to
// the view again.
void MCPProgressBlock::upsert_step(const std::string& identifier, std::string text) {
    if (auto known = index_.find(identifier); known != index_.end()) {
        steps_[known->second].second = std::move(text);
    } else {
        index_.emplace(identifier, steps_.size());
        steps_.emplace_back(identifier, std::move(text));
    }
    view_->update_markdown(markdown());
}

std::string MCPProgressBlock::markdown() const {
    std::string joined;
    for (const auto& [identifier, text] : steps_) {
        // A step with empty text keeps its place in steps_, so it can reappear there later, but
        // adds no blank paragraph.
        if (text.empty())
            continue;
        if (!joined.empty())
            joined += "\n\n";
        joined += text;
    }
    return joined;
}

// A risk string outside the three known ones keeps its own value but gets the "unknown" icon and
// text. Callers build a style name from value, so ".risk-" may be followed by a word not listed
// here.
RiskDisplay risk_display(const Json& content) {
    std::string value = "unknown";
    if (content.is_object()) {
        if (auto risk = content.find("risk"); risk != content.end() && risk->is_string())
            value = risk->get<std::string>();
    }
    if (value == "low")
        return {value, "🟢", _("低风险")};
    if (value == "medium")
        return {value, "🟡", _("中等风险")};
    if (value == "high")
        return {value, "🔴", _("高风险")};
    return {value, "⚪", _("未知风险")};
}

std::vector<std::string> missing_parameters(const Json& content) {
    std::vector<std::string> names;
    if (!content.is_object())
        return names;
    auto params = content.find("params");
    if (params == content.end() || !params->is_object())
        return names;
    for (const auto& [name, value] : params->items()) {
        // Only null and the empty string count as missing; false, 0 or an empty list is a value
        // already given.
        if (value.is_null() || (value.is_string() && value.get<std::string>().empty()))
            names.push_back(name);
    }
    return names;
}

// Names and values are paired by index, and surplus entries of the longer list are ignored. Names
// path and mode with values " /tmp " and "  " give {"path": "/tmp"}. The collected values are
// strings whatever type the tool expects.
Json collect_parameters(const std::vector<std::string>& names,
                        const std::vector<std::string>& values) {
    Json collected = Json::object();
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
        std::string value(sys::trim(values[i]));
        if (!value.empty())
            collected[names[i]] = std::move(value);
    }
    return collected;
}

ftxui::Component ConfirmWidget(ConfirmPrompt prompt, std::function<void(bool)> answer) {
    using namespace ftxui;
    auto yes = ui::button(
        _("✓ 确认"), [answer] { answer(true); }, "button.success");
    auto no = ui::button(
        _("✗ 取消"), [answer] { answer(false); }, "button.error");
    auto buttons = Container::Horizontal({yes, no});
    // Has to follow the creation of the container: TakeFocus works by telling the parents which
    // child is active, and before that line the button has no parent.
    if (prompt.focus_cancel)
        no->TakeFocus();
    auto view = Renderer(buttons, [=] {
        const Theme& theme = Theme::current();
        Elements lines = {text(prompt.info) | theme.style(".confirm-info") |
                          theme.style(prompt.info_style)};
        for (const auto& detail : prompt.details)
            lines.push_back(text(detail) | theme.style(".confirm-info"));
        lines.push_back(hbox({yes->Render(), text("  "), no->Render()}));
        return vbox(std::move(lines));
    });
    // Also settles what enter means when neither button reports the focus: it refuses if this is
    // true and confirms if it is false.
    const bool focus_cancel = prompt.focus_cancel;
    return CatchEvent(view, [=](const Event& key) {
        if (key == Event::Character('y') || key == Event::Character('Y')) {
            answer(true);
        } else if (key == Event::Character('n') || key == Event::Character('N') ||
                   key == Event::Escape) {
            answer(false);
        } else if (key == Event::Return) {
            // Enter answers with the button that has the focus: a user who
            // tabbed to "cancel" must never run the tool by pressing it, and
            // where cancel comes first only the focused confirmation runs.
            answer(focus_cancel ? yes->Focused() : !no->Focused());
        } else if (key == Event::Tab) {
            if (yes->Focused())
                no->TakeFocus();
            else
                yes->TakeFocus();
        } else {
            // Whatever is not handled above goes on to the buttons, which is how arrow keys and
            // mouse clicks reach them.
            return false;
        }
        return true;
    });
}

ConfirmPrompt command_risk_prompt(const std::string& line, const tool::risk::RiskAssessment& risk) {
    // Goes through the same JSON lookup as a service request, so both kinds of prompt share icons,
    // wording and style names.
    const RiskDisplay display =
        risk_display(Json{{"risk", std::string(tool::risk::risk_value(risk.level))}});
    ConfirmPrompt prompt;
    prompt.info = display.icon + " " + display.text;
    prompt.info_style = ".risk-" + display.value;
    // The line as the shell gets it, one row per line of it.
    const std::string shown = ui::markdown::printable_text(line);
    // The "<=" lets an empty line, also one after a final newline, have its own row: "a\n" gives
    // "$ a" and "$ ", and an empty command still shows "$ ". After the last row, at is size + 1,
    // which ends the loop.
    for (std::size_t at = 0; at <= shown.size();) {
        std::size_t end = shown.find('\n', at);
        if (end == std::string::npos)
            end = shown.size();
        prompt.details.push_back("$ " + shown.substr(at, end - at));
        at = end + 1;
    }
    for (const auto& reason : risk.reasons)
        prompt.details.push_back("• " + ui::markdown::printable_text(reason));
    prompt.focus_cancel = risk.level == tool::risk::RiskLevel::high;
    return prompt;
}

ftxui::Component MCPConfirmWidget(const backend::WaitingForUser& request,
                                  std::function<void(MCPConfirmResult)> on_result) {
    const RiskDisplay risk = risk_display(request.content);
    ConfirmPrompt prompt;
    prompt.info =
        "🔧 " + ui::markdown::printable_text(request.tool_name) + " " + risk.icon + " " + risk.text;
    prompt.info_style = ".risk-" + risk.value;
    return ConfirmWidget(
        std::move(prompt),
        [on_result = std::move(on_result), conversation = request.conversation_id](bool confirmed) {
            on_result({confirmed, conversation});
        });
}

ftxui::Component MCPParameterWidget(const backend::WaitingForUser& request,
                                    std::function<void(MCPParameterResult)> on_result) {
    using namespace ftxui;
    struct Form {
        std::vector<std::string> names;
        std::vector<std::string> values;
    };
    // Shared because the inputs hold bare pointers into values while the renderer and the submit
    // button hold the form; those copies keep the strings alive as long as the component.
    auto form = std::make_shared<Form>();
    form->names = missing_parameters(request.content);
    // Sized once: each input keeps a pointer to its string.
    form->values.resize(form->names.size());

    // One callback behind three ways out: submit passes an object, the cancel button and escape
    // pass nullopt. An object without entries is therefore still a submission.
    auto result = std::make_shared<std::function<void(std::optional<Json>)>>(
        [on_result = std::move(on_result),
         conversation = request.conversation_id](std::optional<Json> params) {
            on_result({std::move(params), conversation});
        });
    auto rows = Container::Vertical({});
    std::vector<Component> inputs;
    for (std::size_t i = 0; i < form->names.size(); ++i) {
        InputOption option;
        option.multiline = false;
        option.placeholder = _("请输入 {param_name}", {{"param_name", form->names[i]}});
        // Enter in a field sends nothing: the user may still be filling others.
        option.on_enter = [] {};
        auto input = Input(&form->values[i], option);
        inputs.push_back(input);
        rows->Add(input);
    }
    // Submitting does not require every field to be filled; collect_parameters drops the blank
    // ones.
    auto submit = ui::button(
        _("✓ 提交"), [form, result] { (*result)(collect_parameters(form->names, form->values)); },
        "button.success");
    auto cancel = ui::button(
        _("✗ 取消"), [result] { (*result)(std::nullopt); }, "button.error");
    rows->Add(Container::Horizontal({submit, cancel}));

    const std::string tool = "🔧 " + ui::markdown::printable_text(request.tool_name);
    // Filled in by reflect whenever the form is drawn and read by the event handler, so the wheel
    // acts only over the area the fields last occupied.
    auto fields_box = std::make_shared<Box>();
    auto view = Renderer(rows, [=] {
        const Theme& theme = Theme::current();
        Elements fields;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            fields.push_back(hbox({text(ui::markdown::printable_text(form->names[i]) + ": "),
                                   inputs[i]->Render() | flex}) |
                             theme.style(".param-input-compact"));
        }
        // However many fields a tool asks for, they scroll (to the focused
        // one) and give up rows first: Submit and Cancel stay on screen. The
        // form itself may shrink too, or the screen around it could not.
        return vbox({text(_("📝 参数输入")) | theme.style(".param-header"),
                     text(tool) | theme.style(".param-tool"),
                     vbox(std::move(fields)) | vscroll_indicator | yframe | yflex_shrink |
                         reflect(*fields_box),
                     hbox({submit->Render(), text("  "), cancel->Render()})}) |
               yflex_shrink;
    });
    // Sees events before the inputs do, so escape cancels even while a field is being edited.
    // Mouse events other than a wheel turn over the fields go on to the widgets.
    auto keys = CatchEvent(view, [=](const Event& key) {
        if (key.is_mouse())
            return wheel_through(key, inputs, *fields_box);
        if (key != Event::Escape)
            return false;
        (*result)(std::nullopt);
        return true;
    });
    // Tab goes from field to field, as in any form.
    Components order = inputs;
    // Tab also visits the two buttons, whereas the wheel handler above was given only the inputs
    // and stops at the last field.
    order.push_back(submit);
    order.push_back(cancel);
    return with_tab_focus(keys, [order] { return order; });
}

}  // namespace tavik::app
