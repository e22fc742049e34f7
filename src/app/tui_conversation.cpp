#include "app/tui_conversation.hpp"

#include "app/error_messages.hpp"
#include "app/tool_step_audit.hpp"
#include "app/tui_log.hpp"
#include "backend/capabilities.hpp"
#include "backend/vorla/exceptions.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/http/errors.hpp"
#include "tool/command_processor.hpp"

namespace tavik::app {

namespace {

// Ends `processing` when a line's or an answer's task ends, however it ends,
// and gives the input back.
struct ProcessingEnd {
    bool& processing;
    ConversationView& view;
    ~ProcessingEnd() {
        processing = false;
        view.request_redraw();
        if (view.running())
            view.focus_input();
    }
};

}  // namespace

class Conversation::Surface : public OutputSurface {
  public:
    Surface(Conversation& conversation, ConversationView& view)
        : conversation_(conversation), view_(view) {}

    std::shared_ptr<OutputEntry> add_line(std::string text, bool command_line) override {
        return view_.add_line(std::move(text), command_line);
    }
    std::shared_ptr<OutputEntry> add_markdown(std::string text) override {
        return view_.add_markdown(std::move(text));
    }
    std::shared_ptr<OutputEntry> add_error_output(std::string text) override {
        return view_.add_error_output(std::move(text));
    }
    void scroll_to_end() override { view_.scroll_to_end(); }
    void request_redraw() override { view_.request_redraw(); }
    bool running() const override { return view_.running(); }
    SteadyClock::time_point now() const override { return view_.now(); }
    const std::optional<double>& markdown_render_average() const override {
        return view_.markdown_render_average();
    }
    std::optional<std::string> show_tool_step(const backend::ToolStepStatus& status) override {
        return view_.show_tool_step(status);
    }
    void wait_for_user(const backend::WaitingForUser& request) override {
        conversation_.mode_ = request.kind == backend::WaitingForUser::Kind::confirmation
                                  ? ToolStepMode::confirm
                                  : ToolStepMode::parameter;
        conversation_.waiting_ = request;
        view_.wait_for_user(request);
    }
    void end_tool_step_cluster() override { view_.end_tool_step_cluster(); }
    bool show_statistics_apart(const std::string& statistics) override {
        return view_.show_statistics_apart(statistics);
    }
    void show_waiting_notice(std::optional<std::string> notice) override {
        view_.show_waiting_notice(std::move(notice));
    }

  private:
    Conversation& conversation_;
    ConversationView& view_;
};

Conversation::Conversation(runtime::TaskSet& tasks, BackendSession& backend, ConversationView& view,
                           Agent agent)
    : tasks_(tasks),
      backend_(backend),
      view_(view),
      agent_(std::move(agent)),
      risk_gate_({[this](const CommandConfirmation& question, std::function<void(bool)> answer) {
                      mode_ = ToolStepMode::confirm;
                      view_.confirm_command(question, std::move(answer));
                  },
                  [this] {
                      if (mode_ != ToolStepMode::normal)
                          restore_input();
                  }},
                 audit_),
      surface_(std::make_unique<Surface>(*this, view)),
      pipeline_(*surface_) {
    command_options_.gate = &risk_gate_;
    audit_.on_failure([this](const std::string& error) {
        view_.show_warning(_("The audit trail cannot be written: {error}", {{"error", error}}));
    });
}

Conversation::~Conversation() = default;

bool Conversation::submit(const std::string& line) {
    return start(line, LineKind::command_or_question);
}

bool Conversation::ask(const std::string& question) {
    return start(question, LineKind::question);
}

bool Conversation::start(const std::string& line, LineKind kind) {
    if (processing_)
        return false;
    processing_ = true;
    tasks_.spawn("process-command", process_line(line, kind));
    return true;
}

boost::asio::awaitable<void> Conversation::process_line(std::string line, LineKind kind) {
    ProcessingEnd end{processing_, view_};
    try {
        // The executor first, and a named stream: g++ 12 destroys the
        // temporaries of a call holding a co_await (its default arguments
        // too) twice.
        auto executor = co_await boost::asio::this_coro::executor;
        auto stream =
            kind == LineKind::question
                ? backend_.client().get_llm_response(line)
                : tool::process_command(executor, line, backend_.client(), command_options_);
        bool received = co_await pipeline_.consume(std::move(stream));
        if (!received && view_.running()) {
            view_.add_line(
                _("No response received, please check network connection or try again later"));
        }
    } catch (...) {
        auto error = std::current_exception();
        if (runtime::is_cancellation(error)) {
            tui_logger()->info("Command processing cancelled");
        } else {
            log::log_exception(tui_logger(), "Command processing error occurred");
            show_error(error);
        }
    }
}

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

void Conversation::answer(backend::Json answer, const std::string& conversation_id) {
    const std::string client_conversation = backend_.conversation_id();
    // A named local, not a temporary in each case: clang 16 marks the
    // temporaries of cases jumped over as out of scope where the switch
    // ends, and AddressSanitizer stops the program there.
    const log::Logger logger = tui_logger();
    switch (judge_result(processing_, client_conversation, conversation_id)) {
        case ResultVerdict::busy:
            return;
        case ResultVerdict::no_conversation:
            logger->warn("忽略 MCP 事件：当前会话尚未建立");
            return;
        case ResultVerdict::other_conversation:
            logger->info("忽略 MCP 事件：会话 ID 不匹配 ({} != {})", conversation_id,
                         client_conversation);
            return;
        case ResultVerdict::accept:
            break;
    }
    if (waiting_) {
        audit_.record(
            tool_step_audit(*waiting_, agent_.name.empty() ? agent_.id : agent_.name, answer));
        waiting_.reset();
    }
    processing_ = true;
    view_.remove_waiting_block();
    restore_input();
    tasks_.spawn("mcp-response", send_answer(std::move(answer)));
}

boost::asio::awaitable<void> Conversation::send_answer(backend::Json answer) {
    ProcessingEnd end{processing_, view_};
    auto* replies = backend_.client().tool_step_replies();
    if (!replies) {
        tui_logger()->error("当前客户端不支持 MCP 响应功能");
        view_.add_line(_("❌ Current client does not support MCP response"));
        co_return;
    }
    try {
        // Statuses of the waiting step go on in the same progress block:
        // the tool-step display is not reset for a continuation.
        auto stream = replies->send_mcp_response(std::move(answer));
        auto continuation =
            pipeline_.consume(std::move(stream), OutputPipeline::Role::continuation);
        bool received = co_await std::move(continuation);
        if (!received)
            view_.add_line(_("💡 MCP response sent"));
    } catch (...) {
        auto error = std::current_exception();
        if (runtime::is_cancellation(error))
            throw;
        log::log_exception(tui_logger(), "发送 MCP 响应失败");
        view_.add_line(
            _("❌ Failed to send MCP response: {error}", {{"error", describe_error(error)}}));
        scroll_to_end();
    }
}

bool Conversation::cancel() {
    if (!processing_)
        return false;
    tui_logger()->info("用户请求取消当前操作");
    bump_render_generation("cancel");
    view_.cancel_pending_renders();
    const std::size_t cancelled = tasks_.size();
    tasks_.cancel_all();
    tasks_.spawn("interrupt", [](backend::LLMClientBase& client) -> boost::asio::awaitable<void> {
        try {
            co_await client.interrupt();
            tui_logger()->info("LLM 请求已取消");
        } catch (const std::exception&) {
            log::log_exception(tui_logger(), "取消 LLM 请求时出错");
        }
    }(backend_.client()));
    if (cancelled > 0) {
        view_.add_line("[Cancelled]");
        scroll_to_end();
    }
    return true;
}

void Conversation::reset() {
    backend_.client().reset_conversation();
    risk_gate_.refuse_waiting();
    // A widget still waiting could only send into the forgotten conversation.
    if (mode_ != ToolStepMode::normal)
        restore_input();
}

void Conversation::withdraw_waiting_step() {
    if (mode_ == ToolStepMode::normal)
        return;
    view_.remove_waiting_block();
    restore_input();
    if (view_.running()) {
        view_.add_line(_("🚫 MCP response cancelled"));
        scroll_to_end();
    }
}

void Conversation::restore_input() {
    mode_ = ToolStepMode::normal;
    view_.restore_input();
}

void Conversation::bump_render_generation(const char* reason) {
    ++render_generation_;
    tui_logger()->debug("[TUI] Bump render generation to {} ({})", render_generation_, reason);
}

void Conversation::show_error(const std::exception_ptr& error) {
    if (!view_.running())
        return;
    view_.show_error_message(describe_error(error));
}

bool Conversation::choose_agent(Agent agent) {
    const bool changed = agent.id != agent_.id;
    agent_ = std::move(agent);
    if (auto* agents = backend_.client().agents())
        agents->set_current_agent(agent_.id);
    return changed;
}

void Conversation::scroll_to_end() {
    view_.scroll_to_end();
}

}  // namespace tavik::app
