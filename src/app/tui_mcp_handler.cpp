/*
 * Turns tool-step statuses and waiting requests into text and keeps that text in blocks on the
 * output surface. A status that names a line goes to the block already tied to that line,
 * otherwise to the block of the current cluster, otherwise to a new one. Questions for the user go
 * to a separate block that is rewritten for each new request. The display shares ownership of its
 * blocks with the surface, so it asks whether a block is still on screen before reusing it; a
 * block removed elsewhere is replaced, not written to.
 */
#include "app/tui_mcp_handler.hpp"

#include "app/output_pipeline.hpp"
#include "backend/vorla/mcp_helpers.hpp"
#include "sys/text.hpp"

namespace tavik::app {
namespace {

// `message` with "  [ display ]" put before its trailing line feeds.
std::string with_statistics(std::string_view message, std::string_view display) {
    std::string_view body = message;
    while (!body.empty() && body.back() == '\n')
        body.remove_suffix(1);
    // A message of line feeds alone would leave nothing to append to, so it is kept whole.
    // Otherwise several trailing feeds become one: "done\n\n" with "5 s" gives "done  [ 5 s ]\n".
    if (body.empty())
        body = message;
    std::string out(body);
    out += "  [ ";
    out += display;
    out += " ]";
    if (!message.empty() && message.back() == '\n')
        out += '\n';
    return out;
}

}  // namespace

std::string step_message(const backend::ToolStepStatus& status) {
    namespace T = vorla::MCPMessageTemplates;
    using backend::StepState;
    const std::string& name = status.tool_name;
    std::string message;
    // Unfinished states return at once, so usage figures are added only to completed, cancelled
    // and failed steps.
    switch (status.state) {
        case StepState::starting:
            return T::init_message(name);
        case StepState::running:
        case StepState::waiting:
            return T::input_message(name);
        case StepState::completed:
            message = T::output_message(name);
            break;
        case StepState::cancelled:
            message = T::cancel_message(name);
            break;
        case StepState::failed:
            message = T::error_message(name);
            break;
    }
    if (auto display = usage_display(status.usage))
        return with_statistics(message, *display);
    return message;
}

std::string waiting_message(const backend::WaitingForUser& request) {
    namespace T = vorla::MCPMessageTemplates;
    // Content that is not an object, a missing key and a value that is not a string all give
    // nullopt, so the defaults below cover each case.
    auto member = [&](const char* key) -> std::optional<std::string> {
        auto it = request.content.find(key);
        if (!request.content.is_object() || it == request.content.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    if (request.kind == backend::WaitingForUser::Kind::confirmation) {
        return T::waiting_start_message(
            request.tool_name,
            vorla::MCPRiskLevels::get_risk_display(member("risk").value_or("unknown")),
            member("reason").value_or("需要用户确认是否执行此工具"));
    }
    return T::waiting_param_message(request.tool_name, member("message").value_or("需要补充参数"));
}

const char* tool_block_class(ToolBlock kind) {
    return kind == ToolBlock::waiting ? ".mcp-waiting-block" : ".mcp-progress-block";
}

bool ToolStepDisplay::show(const backend::ToolStepStatus& status) {
    if (status.line.empty())
        return false;
    // Looked up for a waiting status too, which ties the line to a block before its next status
    // arrives.
    auto block = block_for(status.line);
    // A waiting step keeps its earlier line; what it asks shows in the
    // waiting block.
    if (status.state != backend::StepState::waiting)
        block->upsert_step(status.line, std::string(sys::trim(step_message(status))));
    return true;
}

std::shared_ptr<MCPProgressBlock> ToolStepDisplay::block_for(const std::string& identifier) {
    if (auto known = step_blocks_.find(identifier); known != step_blocks_.end()) {
        if (surface_.on_screen(known->second->view()))
            return known->second;
        // The block has left the screen: the stale entry goes, and the line is tied to the
        // cluster's block below.
        step_blocks_.erase(known);
    }
    if (!cluster_active_ || !current_block_ || !surface_.on_screen(current_block_->view())) {
        current_block_ =
            std::make_shared<MCPProgressBlock>(surface_.add_tool_block("", ToolBlock::progress));
        cluster_active_ = true;
    }
    // Recorded for a reused block as well, so several lines can map to one block.
    step_blocks_[identifier] = current_block_;
    return current_block_;
}

void ToolStepDisplay::show_waiting(const backend::WaitingForUser& request) {
    std::string text(sys::trim(waiting_message(request)));
    if (!waiting_block_ || !surface_.on_screen(waiting_block_))
        waiting_block_ = surface_.add_tool_block(std::move(text), ToolBlock::waiting);
    else
        waiting_block_->update_markdown(std::move(text));
}

void ToolStepDisplay::end_cluster() {
    cluster_active_ = false;
    current_block_.reset();
    step_blocks_.clear();
}

void ToolStepDisplay::remove_waiting_block() {
    // The surface may have dropped the block already, so removal is requested only while it is on
    // screen; the pointer is cleared either way.
    if (waiting_block_ && surface_.on_screen(waiting_block_))
        surface_.remove_block(waiting_block_);
    waiting_block_.reset();
}

void ToolStepDisplay::reset() {
    end_cluster();
    remove_waiting_block();
}

}  // namespace tavik::app
