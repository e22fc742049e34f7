#pragma once

// The full-screen assistant: header, output area, input line and footer.
// A submitted line runs as one background task whose pieces stream into
// the output area; ctrl+c cancels it (or copies when nothing runs).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <ftxui/screen/box.hpp>

#include "app/logo.hpp"
#include "app/output_pipeline.hpp"
#include "app/output_widgets.hpp"
#include "app/program_runtime.hpp"
#include "app/tui_backend.hpp"
#include "app/tui_conversation.hpp"
#include "app/tui_header.hpp"
#include "app/tui_mcp_handler.hpp"
#include "app/ui/app_loop.hpp"
#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/markdown/output_view.hpp"
#include "backend/base.hpp"
#include "config/manager.hpp"
#include "runtime/task_set.hpp"
#include "tool/command_processor.hpp"
#include "tool/noska_select_agent.hpp"

namespace tavik::app {

// The agent a run starts with: the configured default app, its name learnt
// once the service has listed it; else plain question answering.
Agent initial_agent(const config::ConfigManager& config);

// The assistant's screen: layout, keys, the output area and its widgets,
// around the conversation it shows.
class IntelligentTerminal : public RenderHost, public ConversationView, public ToolBlockSurface {
  public:
    // Lives inside `runtime`: created after it, destroyed before it.
    explicit IntelligentTerminal(ProgramRuntime& runtime);
    ~IntelligentTerminal() override;

    // Runs until a way out (see ProgramRuntime); returns the exit status.
    int run();

    void refresh_llm_client();
    void exit();

    // RenderHost
    int render_generation() const override { return conversation_.render_generation(); }
    void report_markdown_render_duration(double seconds) override;
    bool running() const override { return running_; }
    boost::asio::any_io_executor executor() override { return runtime_.executor(); }
    void request_redraw() override { loop_.request_redraw(); }
    int output_width() const override;

    // ConversationView
    std::shared_ptr<OutputEntry> add_line(std::string text, bool command_line = false) override;
    std::shared_ptr<OutputEntry> add_markdown(std::string text) override;
    std::shared_ptr<OutputEntry> add_error_output(std::string text) override;
    void scroll_to_end() override { scroll_output_to_end(); }
    SteadyClock::time_point now() const override { return SteadyClock::now(); }
    const std::optional<double>& markdown_render_average() const override {
        return markdown_timing_.average();
    }
    std::optional<std::string> show_tool_step(const backend::ToolStepStatus& status) override;
    void wait_for_user(const backend::WaitingForUser& request) override;
    void end_tool_step_cluster() override { tool_steps_.end_cluster(); }
    void restore_input() override;
    void focus_input() override { focus_current_input_widget(); }
    void cancel_pending_renders() override { cancel_pending_output_renders(); }
    void remove_waiting_block() override { tool_steps_.remove_waiting_block(); }
    void confirm_command(const CommandConfirmation& question,
                         std::function<void(bool)> answer) override;
    void show_warning(std::string text) override;
    void show_waiting_notice(std::optional<std::string> notice) override {
        waiting_notice_ = std::move(notice);
        request_redraw();
    }

    // ToolBlockSurface
    std::shared_ptr<MarkdownOutput> add_tool_block(std::string text, ToolBlock kind) override;
    bool on_screen(const std::shared_ptr<MarkdownOutput>& block) const override;
    void remove_block(const std::shared_ptr<MarkdownOutput>& block) override;

  private:
    // Layout and keys.
    ftxui::Component build_layout();
    ftxui::Component build_output_area();
    void bind_keys();
    bool is_in_main_interface();
    void focus_current_input_widget();

    // Actions.
    void submit(std::string line);
    void request_quit();
    void reset_conversation();
    void cancel_or_copy();
    void toggle_focus();
    void spawn(std::string name, boost::asio::awaitable<void> task);

    void cancel_pending_output_renders();
    void scroll_output_to_end();
    // A Markdown view at the end of the output area, its rows drawn with
    // `row_style` when there is one.
    std::shared_ptr<MarkdownOutput> append_markdown(std::string text,
                                                    ftxui::Decorator row_style = nullptr);

    // Tool steps and risky lines that wait for the user (tui_mcp.cpp).
    void switch_input(const backend::WaitingForUser& request);
    // `widget` in place of the input line, focused.
    void show_in_input(ftxui::Component widget);

    // Settings, start-up check and agents (tui_startup.cpp).
    void open_settings();
    void open_user_settings();
    boost::asio::awaitable<void> configuration_check();
    boost::asio::awaitable<bool> validate_backend();
    boost::asio::awaitable<void> resolve_agent_name();
    void choose_agent();
    boost::asio::awaitable<void> offer_agents();
    void show_agent_dialog(std::vector<tool::AgentEntry> agents);
    void on_agent_selected(Agent agent);
    static BackendSession::Keeping keeping_by(ProgramRuntime& runtime);
    // The settings screen; `on_closed` (optional) runs when it has gone.
    void show_settings(std::function<void()> on_closed);

    ProgramRuntime& runtime_;
    ui::AppLoop& loop_;
    bool running_ = false;

    config::ConfigManager config_manager;
    runtime::TaskSet& background_tasks;
    bool has_conversation_ = false;
    RenderTiming markdown_timing_;

    NoskaHeader header_;
    TavikLogo logo_;
    ui::markdown::OutputView output_;
    std::vector<std::shared_ptr<MarkdownOutput>> markdown_outputs_;
    std::string input_text_;
    // Under the answer while its stream is silent.
    std::optional<std::string> waiting_notice_;
    // The agent listing behind ctrl+t while it loads; ctrl+c cancels it.
    std::optional<runtime::TaskId> agent_listing_;
    ftxui::Component input_;
    // Holds the command input, or the tool-step widget that replaces it.
    ftxui::Component input_area_;
    ToolStepDisplay tool_steps_{*this};
    // Alive while the application is: an answer of a tool-step widget that
    // comes through the loop after the application has gone goes nowhere.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    ftxui::Component output_area_;
    ftxui::Box output_box_;
    BackendSession backend_;
    Conversation conversation_;
};

}  // namespace tavik::app
