/*
 * Links the agent client's tool-step events to the screen and decides whether a user's answer may
 * be sent. Waiting events are posted to the executor and reach the receiver later, while tagged
 * text goes through ToolStepDisplay, which assigns step identifiers to blocks. The surface can
 * lose blocks independently, so a remembered block is checked for being on screen before it is
 * reused.
 */
#include "app/tui_mcp_handler.hpp"

#include <boost/asio/post.hpp>

#include "backend/vorla/mcp_helpers.hpp"
#include "log/manager.hpp"

namespace tavik::app {
namespace {

log::Logger tui_mcp_handler_logger() {
    return log::get_logger("tavik.app.tui_mcp_handler");
}

}  // namespace

// The receiver is locked only when the posted lambda runs, and that lock keeps it alive for the
// call. The catch covers the posting alone, because the lambda runs after this function has left
// the try block.
void TUIMCPEventHandler::post(MCPInputRequest request, const char* failure) {
    try {
        boost::asio::post(executor_,
                          [receiver = receiver_, request = std::move(request)]() mutable {
                              if (auto alive = receiver.lock())
                                  (*alive)(std::move(request));
                          });
    } catch (const std::exception&) {
        log::log_exception(tui_mcp_handler_logger(), failure);
    }
}

// The request holds its own copy of the event, so the caller's reference need not outlive this
// coroutine.
boost::asio::awaitable<void> TUIMCPEventHandler::handle_waiting_for_start(
    const vorla::VorlaStreamEvent& event) {
    post({MCPInputRequest::Kind::confirm, event}, "处理用户确认请求时发生错误");
    co_return;
}

boost::asio::awaitable<void> TUIMCPEventHandler::handle_waiting_for_param(
    const vorla::VorlaStreamEvent& event) {
    post({MCPInputRequest::Kind::parameter, event}, "处理用户参数输入请求时发生错误");
    co_return;
}

const char* tool_block_class(ToolBlock kind) {
    return kind == ToolBlock::waiting ? ".mcp-waiting-block" : ".mcp-progress-block";
}

// Both a tag and a recognised message are required; on false nothing has been drawn.
bool ToolStepDisplay::show(const std::string& content) {
    auto [tag, text] = vorla::extract_mcp_tag(content);
    if (!tag || !vorla::is_mcp_message(content))
        return false;
    progress_message(tag->identifier, text);
    return true;
}

// A step keeps its known block while that is on screen; otherwise it is placed like a new one. If
// step a opens a block and step b follows in the same cluster, b finds current_block_ and shares
// it.
std::shared_ptr<MCPProgressBlock> ToolStepDisplay::block_for(const std::string& identifier) {
    if (auto known = step_blocks_.find(identifier); known != step_blocks_.end()) {
        if (surface_.on_screen(known->second->view()))
            return known->second;
        step_blocks_.erase(known);
    }
    if (!cluster_active_ || !current_block_ || !surface_.on_screen(current_block_->view())) {
        current_block_ =
            std::make_shared<MCPProgressBlock>(surface_.add_tool_block("", ToolBlock::progress));
        cluster_active_ = true;
    }
    step_blocks_[identifier] = current_block_;
    return current_block_;
}

void ToolStepDisplay::progress_message(const std::string& identifier, const std::string& text) {
    auto block = block_for(identifier);
    const bool waits = text.find(vorla::MCPEmojis::WAITING_PARAM) != std::string::npos ||
                       text.find(vorla::MCPEmojis::WAITING_START) != std::string::npos;
    if (!waits) {
        block->upsert_step(identifier, text);
        return;
    }
    // A further waiting message rewrites the visible waiting block, so two never stand side by
    // side.
    if (!waiting_block_ || !surface_.on_screen(waiting_block_))
        waiting_block_ = surface_.add_tool_block(text, ToolBlock::waiting);
    else
        waiting_block_->update_markdown(text);
}

void ToolStepDisplay::end_cluster() {
    cluster_active_ = false;
    current_block_.reset();
    step_blocks_.clear();
}

void ToolStepDisplay::remove_waiting_block() {
    if (waiting_block_ && surface_.on_screen(waiting_block_)) {
        try {
            surface_.remove_block(waiting_block_);
        } catch (const std::exception& e) {
            tui_mcp_handler_logger()->debug("[TUI] 移除等待块时出现异常: {}", e.what());
        }
    }
    // Dropped even when the removal threw, so the next waiting message starts a new block.
    waiting_block_.reset();
}

void ToolStepDisplay::reset() {
    end_cluster();
    remove_waiting_block();
}

// The first matching test wins, so a running stream outranks any mismatch. With client
// conversation "A", an answer for "B" gives other_conversation, while an answer without an
// identifier is accepted.
ResultVerdict judge_result(bool processing, const std::string& client_conversation_id,
                           const std::string& result_conversation_id) {
    if (processing)
        return ResultVerdict::busy;
    if (client_conversation_id.empty())
        return ResultVerdict::no_conversation;
    if (!result_conversation_id.empty() && result_conversation_id != client_conversation_id)
        return ResultVerdict::other_conversation;
    return ResultVerdict::accept;
}

}  // namespace tavik::app
