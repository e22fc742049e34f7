#pragma once

// The user settings dialog of the agent service: who is logged in, whether
// tool calls run without asking, and which chat model answers.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/ui/ftxui_fwd.hpp"
#include "backend/models.hpp"
#include "config/manager.hpp"
#include "runtime/task_set.hpp"

namespace tavik::backend {
class LLMClientBase;
}  // namespace tavik::backend

namespace tavik::app::dialogs {

struct UserDialogActions {
    std::function<void()> close;
    std::function<void()> redraw;
};

class UserConfigDialog : public std::enable_shared_from_this<UserConfigDialog> {
  public:
    enum class Tab { general, llm };

    // Loads the models at once, in `tasks` (which must outlive the dialog).
    // `client` must stay alive while the dialog is open.
    static std::shared_ptr<UserConfigDialog> create(config::ConfigManager& config,
                                                    backend::LLMClientBase& client,
                                                    runtime::TaskSet& tasks,
                                                    UserDialogActions actions);

    ftxui::Component component() const { return component_; }

    // The model tab's keys; true when the key was taken.
    bool handle_model_key(ftxui::Event key);
    void toggle_auto_execute() { auto_execute_ = !auto_execute_; }
    void save_general();
    void close();

    Tab tab() const { return tab_index_ == 0 ? Tab::general : Tab::llm; }
    void set_tab(Tab tab) { tab_index_ = tab == Tab::general ? 0 : 1; }
    bool models_loaded() const { return models_loaded_; }
    bool loading_failed() const { return loading_failed_; }
    const std::vector<backend::ModelInfo>& chat_models() const { return chat_models_; }
    std::size_t cursor() const { return cursor_; }
    const std::string& activated_model() const { return activated_model_; }
    const std::string& saved_model() const { return saved_model_; }
    bool auto_execute() const { return auto_execute_; }
    // Save has sent a change and waits for the service's answer.
    bool saving() const { return saving_; }

  private:
    UserConfigDialog(config::ConfigManager& config, backend::LLMClientBase& client,
                     runtime::TaskSet& tasks, UserDialogActions actions);
    void build();
    ftxui::Element render_general();
    ftxui::Element render_models();
    // The user's information first (only what the service says is shown
    // and sent back), then the models.
    static boost::asio::awaitable<void> load(std::shared_ptr<UserConfigDialog> self);
    boost::asio::awaitable<void> load_user();
    boost::asio::awaitable<void> load_models();
    static boost::asio::awaitable<void> send_auto_execute(std::shared_ptr<UserConfigDialog> self,
                                                          bool value);
    void redraw();

    config::ConfigManager& config_;
    backend::LLMClientBase& client_;
    runtime::TaskSet& tasks_;
    UserDialogActions actions_;
    std::vector<runtime::TaskId> task_ids_;

    std::vector<backend::ModelInfo> chat_models_;
    std::string saved_model_;
    std::string activated_model_;
    std::string user_name_;
    bool is_admin_ = false;
    bool auto_execute_ = false;
    bool auto_execute_known_ = false;
    bool stored_auto_execute_ = false;  // as the service holds it
    bool saving_ = false;
    int tab_index_ = 0;
    std::size_t cursor_ = 0;
    bool models_loaded_ = false;
    bool loading_failed_ = false;
    bool closed_ = false;
    std::string toggle_label_;
    ftxui::Component component_;
};

// "Agents need the Corvel backend"; any key closes it.
ftxui::Component BackendRequiredDialog(std::function<void()> on_close);

}  // namespace tavik::app::dialogs
