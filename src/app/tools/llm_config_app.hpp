#pragma once

// The full-screen model configuration tool: the list of the service's
// models with new, edit, delete, refresh and default-model actions. Nothing
// is stored locally; every change goes to the service.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <ftxui/screen/box.hpp>

#include "app/tools/model_edit_screen.hpp"
#include "app/tui_header.hpp"
#include "app/ui/ftxui_fwd.hpp"
#include "app/ui/keys.hpp"
#include "app/ui/screen_stack.hpp"
#include "backend/models.hpp"
#include "backend/vorla/client.hpp"
#include "config/manager.hpp"
#include "runtime/task_set.hpp"
#include "tool/noska_llm_config.hpp"

namespace tavik::app::tools {

// One row of the model list: the id (or model name) in bold on the left,
// the types in brackets, muted, on the right.
ftxui::Element model_list_item(const backend::ModelInfo& model, bool highlighted, int width);

// The rows of `models` that fit the box the list gets (written to `box`),
// scrolled to keep the row `cursor` highlighted and in view.
ftxui::Element model_list(const std::vector<backend::ModelInfo>& models, std::size_t cursor,
                          int width, ftxui::Box* box);

inline constexpr const char* LLM_CONFIG_SCREEN_NAME = "llm-config";

class LLMConfigScreen {
  public:
    LLMConfigScreen(ui::AppLoop& loop, runtime::TaskSet& tasks, config::ConfigManager& config);
    LLMConfigScreen(const LLMConfigScreen&) = delete;
    LLMConfigScreen& operator=(const LLMConfigScreen&) = delete;

    // Pushes the screen and starts loading; `on_close` gets the changed flag.
    void open(std::function<void(bool changed)> on_close);
    bool changed() const { return changed_; }
    // Leaving the screen: closes the client, ignoring any failure.
    boost::asio::awaitable<void> close_client();

  private:
    enum class StatusClass { loading, error, empty };

    ftxui::Component build();
    std::shared_ptr<ui::KeyMap> build_keys();
    ftxui::Element render_list(int width);
    ftxui::Element skipped_line() const;
    bool on_list_event(ftxui::Event event);

    // Starts `task` as the screen's one worker, cancelling the one before.
    void start_worker(std::string name, boost::asio::awaitable<void> task);
    // Creates the client, logs in and checks for an administrator.
    boost::asio::awaitable<void> prepare_client();
    boost::asio::awaitable<void> load_models();
    boost::asio::awaitable<void> fetch_models();
    // The model administration of the client; throws before there is one.
    vorla::VorlaModelManager& model_api();
    boost::asio::awaitable<void> open_editor(backend::ModelInfo model);
    boost::asio::awaitable<void> save_model(tool::EditableModelConfig record);
    void delete_model(const std::string& llm_id);
    boost::asio::awaitable<void> remove_model(std::string llm_id);
    void save_default_models(const backend::LLMGlobalSetting& setting);
    boost::asio::awaitable<void> send_default_models(backend::LLMGlobalSetting setting);

    void on_models_loaded(vorla::ModelListing listing);
    void on_load_error(std::string error);
    void show_status(std::string text, StatusClass status_class);

    void new_model();
    void edit_model();
    void delete_highlighted();
    void refresh();
    void default_models();
    void quit();
    void edit_form_closed(const std::string& target, std::optional<ModelEditResult> result);
    const backend::ModelInfo* highlighted() const;
    void notify_error(const std::string& text);

    ui::AppLoop& loop_;
    runtime::TaskSet& tasks_;
    config::ConfigManager& config_;
    std::unique_ptr<vorla::VorlaChatClient> client_;
    bool client_ready_ = false;
    std::vector<backend::ModelInfo> models_;
    std::size_t skipped_ = 0;  // entries of the last listing that were no model
    bool changed_ = false;
    std::optional<runtime::TaskId> worker_;
    std::optional<ui::ScreenId> screen_id_;

    NoskaHeader header_;
    std::string status_text_;
    StatusClass status_class_ = StatusClass::loading;
    bool status_visible_ = true;
    std::string status_bar_;
    std::size_t cursor_ = 0;
    ftxui::Component list_;
    ftxui::Box list_box_;
};

struct LLMConfigOutcome {
    bool changed = false;
    bool interrupted = false;  // ctrl+c
};

// Runs the tool's window until the user quits or presses ctrl+c.
LLMConfigOutcome run_llm_config_application(config::ConfigManager& config);

}  // namespace tavik::app::tools
