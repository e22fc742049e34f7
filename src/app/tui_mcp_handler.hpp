#pragma once

// How the assistant follows an agent's tool steps: the progress blocks that
// show one line per step, the block of a step that waits for the user, and
// the rules for accepting the user's answer.

#include <map>
#include <memory>
#include <string>

#include "app/mcp_widgets.hpp"
#include "backend/answer_event.hpp"

namespace tavik::app {

// The text of a step's status as the tool-step display shows it, and of the
// request of a step that waits for the user.
std::string step_message(const backend::ToolStepStatus& status);
std::string waiting_message(const backend::WaitingForUser& request);

// The two kinds of tool-step block. Each has a look of its own, so that a
// step waiting for the user stands out from the record of finished steps.
enum class ToolBlock { progress, waiting };

// The theme class of a kind of block: ".mcp-progress-block" or
// ".mcp-waiting-block".
const char* tool_block_class(ToolBlock kind);

// Where the tool-step blocks live: the output area.
class ToolBlockSurface {
  public:
    virtual ~ToolBlockSurface() = default;
    // Appends a Markdown block without ending the current cluster of steps.
    virtual std::shared_ptr<MarkdownOutput> add_tool_block(std::string text, ToolBlock kind) = 0;
    virtual bool on_screen(const std::shared_ptr<MarkdownOutput>& block) const = 0;
    virtual void remove_block(const std::shared_ptr<MarkdownOutput>& block) = 0;
};

// The tool steps of the conversation on screen. Consecutive steps share one
// progress block until any other output is made; a later status of a step
// replaces its line wherever its block is; a step that waits for the user is
// shown in the one waiting block.
class ToolStepDisplay {
  public:
    explicit ToolStepDisplay(ToolBlockSurface& surface) : surface_(surface) {}

    // Shows a status on its step's line; false for a status without a line.
    bool show(const backend::ToolStepStatus& status);
    // Shows what a waiting step asks in the waiting block.
    void show_waiting(const backend::WaitingForUser& request);
    void end_cluster();
    void remove_waiting_block();
    // Forgets everything, e.g. when the output area is emptied.
    void reset();

    bool cluster_active() const { return cluster_active_; }
    const std::shared_ptr<MCPProgressBlock>& current_block() const { return current_block_; }
    const std::shared_ptr<MarkdownOutput>& waiting_block() const { return waiting_block_; }

  private:
    std::shared_ptr<MCPProgressBlock> block_for(const std::string& identifier);

    ToolBlockSurface& surface_;
    std::shared_ptr<MCPProgressBlock> current_block_;
    bool cluster_active_ = false;
    std::map<std::string, std::shared_ptr<MCPProgressBlock>> step_blocks_;
    std::shared_ptr<MarkdownOutput> waiting_block_;
};

}  // namespace tavik::app
