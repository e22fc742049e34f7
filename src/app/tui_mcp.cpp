// Tool steps and risky command lines that wait for the user: the input line
// becomes the confirmation or parameter widget. A step's answer is sent once
// the stream that asked has ended; a line's answer lets it run or not.

#include <boost/asio/post.hpp>
#include <ftxui/component/component.hpp>

#include "app/tui.hpp"
#include "app/tui_log.hpp"
#include "log/manager.hpp"

namespace tavik::app {

std::optional<std::string> IntelligentTerminal::show_tool_step(
    const backend::ToolStepStatus& status) {
    if (tool_steps_.show(status))
        return std::nullopt;
    // A waiting step without a line shows what it asks in the waiting block.
    if (status.state == backend::StepState::waiting)
        return std::string();
    return step_message(status);
}

void IntelligentTerminal::wait_for_user(const backend::WaitingForUser& request) {
    tool_steps_.show_waiting(request);
    switch_input(request);
}

void IntelligentTerminal::switch_input(const backend::WaitingForUser& request) {
    // The widgets answer through the loop: handling an answer replaces the
    // widget, which must not happen inside its own event handler.
    std::weak_ptr<void> alive = alive_;
    auto deliver = [this, alive](Json answer, std::string conversation_id) {
        boost::asio::post(runtime_.io(), [this, alive, answer = std::move(answer),
                                          conversation_id = std::move(conversation_id)]() mutable {
            if (alive.lock())
                conversation_.answer(std::move(answer), conversation_id);
        });
    };
    try {
        ftxui::Component widget;
        if (request.kind == backend::WaitingForUser::Kind::confirmation) {
            widget = MCPConfirmWidget(request, [deliver](MCPConfirmResult result) {
                deliver(Json{{"confirm", result.confirmed}}, std::move(result.conversation_id));
            });
        } else {
            widget = MCPParameterWidget(request, [deliver](MCPParameterResult result) {
                deliver(result.params.value_or(Json::object()), std::move(result.conversation_id));
            });
        }
        show_in_input(std::move(widget));
    } catch (const std::exception&) {
        log::log_exception(tui_logger(), "替换输入组件失败");
        conversation_.restore_input();
    }
}

void IntelligentTerminal::confirm_command(const CommandConfirmation& question,
                                          std::function<void(bool)> answer) {
    // The answer only wakes the waiting line: the widget is taken away
    // later, never inside its own event handler.
    show_in_input(
        ConfirmWidget(command_risk_prompt(question.line, question.risk), std::move(answer)));
}

void IntelligentTerminal::show_in_input(ftxui::Component widget) {
    input_area_->DetachAllChildren();
    input_area_->Add(std::move(widget));
    focus_current_input_widget();
    request_redraw();
}

void IntelligentTerminal::restore_input() {
    if (input_area_) {
        input_area_->DetachAllChildren();
        input_area_->Add(input_);
    }
    focus_current_input_widget();
    request_redraw();
}

}  // namespace tavik::app
