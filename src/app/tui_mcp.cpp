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
                handle_mcp_result(std::move(answer), conversation_id);
        });
    };
    try {
        ftxui::Component widget;
        if (request.kind == backend::WaitingForUser::Kind::confirmation) {
            widget = MCPConfirmWidget(request, [deliver](MCPConfirmResult result) {
                deliver(Json{{"confirm", result.confirmed}}, std::move(result.conversation_id));
            });
            mcp_mode_ = InputMode::confirm;
        } else {
            widget = MCPParameterWidget(request, [deliver](MCPParameterResult result) {
                deliver(result.params.value_or(Json::object()), std::move(result.conversation_id));
            });
            mcp_mode_ = InputMode::parameter;
        }
        input_area_->DetachAllChildren();
        input_area_->Add(widget);
        focus_current_input_widget();
        request_redraw();
    } catch (const std::exception&) {
        log::log_exception(tui_logger(), "替换输入组件失败");
        restore_normal_input();
    }
}

void IntelligentTerminal::restore_normal_input() {
    mcp_mode_ = InputMode::normal;
    try {
        if (input_area_) {
            input_area_->DetachAllChildren();
            input_area_->Add(input_);
        }
        focus_current_input_widget();
        request_redraw();
    } catch (const std::exception&) {
        log::log_exception(tui_logger(), "恢复正常输入组件失败");
    }
}

void IntelligentTerminal::handle_mcp_result(Json answer, const std::string& conversation_id) {
    const std::string client_conversation = backend_.conversation_id();
    switch (judge_result(processing, client_conversation, conversation_id)) {
        case ResultVerdict::busy:
            return;
        case ResultVerdict::no_conversation:
            tui_logger()->warn("忽略 MCP 事件：当前会话尚未建立");
            return;
        case ResultVerdict::other_conversation:
            tui_logger()->info("忽略 MCP 事件：会话 ID 不匹配 ({} != {})", conversation_id,
                               client_conversation);
            return;
        case ResultVerdict::accept:
            break;
    }
    processing = true;
    tool_steps_.remove_waiting_block();
    restore_normal_input();
    spawn("mcp-response", send_mcp_answer(std::move(answer)));
}

}  // namespace tavik::app
