// Tool steps that wait for the user: the input line becomes the
// confirmation or parameter widget, and the user's answer is sent once the
// stream that asked has ended.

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
        input_area_->DetachAllChildren();
        input_area_->Add(widget);
        focus_current_input_widget();
        request_redraw();
    } catch (const std::exception&) {
        log::log_exception(tui_logger(), "替换输入组件失败");
        conversation_.restore_input();
    }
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
