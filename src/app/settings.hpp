#pragma once

// The settings screen: the backend (an OpenAI-compatible endpoint or the
// agent service), its address and key, and the model or the user settings.
// Every edit is checked by a real call one second after the last key press;
// only a configuration whose newest check succeeded can be saved.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/ui/ftxui_fwd.hpp"
#include "config/manager.hpp"
#include "runtime/task_set.hpp"
#include "tool/validators.hpp"

namespace tavik::app {

// What the screen asks of the application around it.
struct SettingsActions {
    std::function<void()> close;               // takes the screen away
    std::function<void()> refresh_llm_client;  // after a saved change of the connection
    std::function<void()> open_user_settings;
    std::function<void()> redraw;  // after a change made outside an event
};

class SettingsScreen : public std::enable_shared_from_this<SettingsScreen> {
  public:
    // How long the screen waits after an edit before checking.
    static constexpr std::chrono::milliseconds CHECK_DELAY{1000};
    static constexpr std::chrono::seconds OPENAI_CHECK_TIMEOUT{10};

    // The screen's tasks run in `tasks`, which must outlive it; each holds
    // the screen until it ends.
    static std::shared_ptr<SettingsScreen> create(config::ConfigManager& config,
                                                  runtime::TaskSet& tasks, SettingsActions actions);

    ftxui::Component component() const { return component_; }

    // A check one CHECK_DELAY from now, replacing any pending or running one.
    void schedule_check();
    void switch_backend();
    void save();
    void cancel();

    config::Backend backend() const { return backend_; }
    bool is_validated() const { return is_validated_; }
    bool save_enabled() const { return save_enabled_; }
    int check_generation() const { return check_generation_; }
    // Text fields, as typed.
    std::string base_url;
    std::string api_key;
    std::string model;

  private:
    SettingsScreen(config::ConfigManager& config, runtime::TaskSet& tasks, SettingsActions actions);
    void build();
    void load_fields();
    bool check_running() const;
    void cancel_tasks();
    // The tasks hold the screen from the moment they are made.
    static boost::asio::awaitable<void> delay_then_check(std::shared_ptr<SettingsScreen> self,
                                                         int generation);
    static boost::asio::awaitable<void> check(std::shared_ptr<SettingsScreen> self);
    boost::asio::awaitable<void> run_check();
    void finish_check(bool valid, std::string message);
    // Writes what is shown; rebuilds the client when the connection changed.
    void store();

    config::ConfigManager& config_;
    runtime::TaskSet& tasks_;
    SettingsActions actions_;
    tool::APIValidator validator_;
    config::Backend backend_;
    std::string selected_model_;
    bool is_validated_ = false;
    bool save_enabled_ = true;  // until the first check says otherwise
    std::string validation_message_;
    int check_generation_ = 0;
    std::optional<runtime::TaskId> delay_task_;
    std::optional<runtime::TaskId> check_task_;
    int backend_tab_ = 0;
    std::string backend_label_;
    ftxui::Component component_;
};

// The backend's name as the settings screen shows it.
std::string backend_display_name(config::Backend backend);

}  // namespace tavik::app
