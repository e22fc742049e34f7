#pragma once

// The assistant's conversation without any terminal UI: the task of a
// submitted line, the busy flag, the tool-step state, the agent it talks to
// and the render generation. The screen drives it, and so can a caller with
// no screen at all (it runs the same under a plain io_context); what it
// shows goes to a ConversationView.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/command_risk_gate.hpp"
#include "app/output_pipeline.hpp"
#include "app/tui_backend.hpp"
#include "backend/answer_event.hpp"
#include "log/audit.hpp"
#include "runtime/task_set.hpp"
#include "tool/command_processor.hpp"

namespace tavik::app {

// What the conversation shows, beyond the output of its streams.
class ConversationView : public OutputSurface {
  public:
    // The command input is back in place of a tool-step widget.
    virtual void restore_input() = 0;
    // The active input takes the keyboard again, once a task has ended.
    virtual void focus_input() = 0;
    // Markdown renders still waiting are dropped (after a new generation).
    virtual void cancel_pending_renders() = 0;
    // The block showing what a waiting step asked goes away.
    virtual void remove_waiting_block() = 0;
    // A risky command line asks whether it may run; `answer` takes the
    // user's decision (true: run it), at most once. A view that cannot ask
    // refuses it.
    virtual void confirm_command(const CommandConfirmation& question,
                                 std::function<void(bool)> answer) {
        (void)question;
        answer(false);
    }
    // Something the user should know that is no part of an answer.
    virtual void show_warning(std::string text) { add_line("⚠ " + std::move(text)); }
    // An error a task ended with, as the error table words it.
    virtual void show_error_message(const std::string& message) {
        add_line("❌ " + message);
        scroll_to_end();
    }
};

// The agent the conversation talks to; the empty id is plain question
// answering.
struct Agent {
    std::string id;
    std::string name;

    bool operator==(const Agent&) const = default;
};

class Conversation {
  public:
    // Which input answers: the command line, or the widget of a step (or of
    // a risky command line) that waits for a confirmation, or of a step that
    // waits for parameters.
    enum class ToolStepMode { normal, confirm, parameter };

    Conversation(runtime::TaskSet& tasks, BackendSession& backend, ConversationView& view,
                 Agent agent);
    ~Conversation();
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // Starts the task of a submitted line (already echoed by the caller);
    // false, and nothing happens, while another line or answer is processed.
    bool submit(const std::string& line);
    // The same for a question: it goes to the model as it is and is never
    // taken for a command (for callers whose words are always a question).
    bool ask(const std::string& question);
    // The user's answer to the waiting step of `conversation_id`; taken only
    // once the stream that asked has ended and in the same conversation.
    void answer(backend::Json answer, const std::string& conversation_id);
    // Stops what runs: every task, the request at the service, late renders.
    // False when nothing was processed.
    bool cancel();
    // Forgets the conversation at the backend and refuses a risky line
    // still waiting; the output is the view's.
    void reset();
    // The conversation a waiting step belongs to is gone (another agent was
    // chosen, the connection replaced): its widget could only answer into
    // nothing, so it goes, saying so, and the command line returns.
    void withdraw_waiting_step();
    // A new render generation: no render scheduled before it is drawn.
    void bump_render_generation(const char* reason);
    // Shows an error a task ended with as a "❌ " line.
    void show_error(const std::exception_ptr& error);

    // The agent chosen; true when it differs from the one before.
    bool choose_agent(Agent agent);
    const Agent& agent() const { return agent_; }

    bool busy() const { return processing_; }
    ToolStepMode tool_step_mode() const { return mode_; }
    // The input is the command line again (an answer taken, a reset, a
    // widget that could not be shown).
    void restore_input();
    int render_generation() const { return render_generation_; }

    // Lines that need the terminal (see tool::terminal_line) run on it;
    // without one, as with no screen, every command is captured.
    void lend_terminal_from(tool::TerminalRunner* terminal) {
        command_options_.terminal = terminal;
    }

  private:
    // The view, except that a waiting step also moves the tool-step state.
    class Surface;

    enum class LineKind { command_or_question, question };
    bool start(const std::string& line, LineKind kind);
    boost::asio::awaitable<void> process_line(std::string line, LineKind kind);
    boost::asio::awaitable<void> send_answer(backend::Json answer);
    void scroll_to_end();

    runtime::TaskSet& tasks_;
    BackendSession& backend_;
    ConversationView& view_;
    Agent agent_;
    tool::CommandOptions command_options_;
    bool processing_ = false;
    ToolStepMode mode_ = ToolStepMode::normal;
    // The step waiting for the user's answer, for the audit record of it.
    std::optional<backend::WaitingForUser> waiting_;
    // Every decision about a command line or a tool step is recorded; a
    // risky line waits for the user's yes.
    log::AuditTrail audit_{log::audit_log_path()};
    CommandRiskGate risk_gate_;
    int render_generation_ = 0;
    std::unique_ptr<Surface> surface_;
    OutputPipeline pipeline_;
};

// Whether an answer of the user may be sent now.
enum class ResultVerdict {
    accept,
    busy,                // the stream that asked still runs
    no_conversation,     // the client has no conversation (e.g. after a reset)
    other_conversation,  // the answer belongs to another conversation
};

ResultVerdict judge_result(bool processing, const std::string& client_conversation_id,
                           const std::string& result_conversation_id);

}  // namespace tavik::app
