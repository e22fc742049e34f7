// The backend check after start-up, the settings screen, the client's token
// and the agent the conversation uses.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <ftxui/component/component.hpp>

#include "app/dialogs/agent.hpp"
#include "app/dialogs/user.hpp"
#include "app/settings.hpp"
#include "app/tui.hpp"
#include "app/tui_log.hpp"
#include "app/ui/theme.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "tool/validators.hpp"

namespace tavik::app {
namespace {

namespace asio = boost::asio;

constexpr const char* SETTINGS_SCREEN_NAME = "settings";

// A component that keeps `owner` alive for as long as it is shown.
template <class Owner>
ftxui::Component holding(std::shared_ptr<Owner> owner) {
    auto inner = owner->component();
    // The inner component is passed as the child so that events and focus still reach it. The
    // lambda's copy of the owner ties the owner's lifetime to the returned component.
    return ftxui::Renderer(inner, [inner, owner] { return inner->Render(); });
}

}  // namespace

// An id used as its own name marks a name not yet resolved; resolve_agent_name() relies on that
// equality. An empty id stands for the plain agent, which needs no lookup.
Agent initial_agent(const config::ConfigManager& config) {
    const std::string& id = config.get_default_app();
    if (id.empty())
        return {"", tool::plain_agent_entry().name};
    // The name is learnt when the start-up check resolves it.
    return {id, id};
}

void IntelligentTerminal::open_settings() {
    if (!is_in_main_interface())
        return;
    show_settings({});
}

// Opens the settings screen and, when a callback is given, runs it once the screen's result
// arrives. The check after start-up uses this to wait for the user.
void IntelligentTerminal::show_settings(std::function<void()> on_closed) {
    // The close action is built before push() returns the screen's id, so both share this slot.
    // Until it is filled, closing does nothing; afterwards it dismisses exactly this screen,
    // whatever lies on top.
    auto id = std::make_shared<std::optional<ui::ScreenId>>();
    SettingsActions actions{
        .close =
            [this, id] {
                if (*id)
                    loop_.screens().dismiss_screen(**id);
            },
        .refresh_llm_client = [this] { refresh_llm_client(); },
        .open_user_settings = [this] { open_user_settings(); },
        .redraw = [this] { request_redraw(); },
    };
    auto screen = SettingsScreen::create(config_manager, background_tasks, std::move(actions));
    ui::ScreenStack::ResultCallback closed;
    // Wrapped only when there is something to call, so the stack gets an empty callback otherwise.
    // The wrapper discards the screen's result, which the caller does not need.
    if (on_closed)
        closed = [on_closed = std::move(on_closed)](std::any) { on_closed(); };
    *id = loop_.screens().push(holding(screen), std::move(closed), {.name = SETTINGS_SCREEN_NAME});
}

void IntelligentTerminal::open_user_settings() {
    // The same shared slot as in show_settings(): the dialog's close action exists before its id
    // does.
    auto id = std::make_shared<std::optional<ui::ScreenId>>();
    dialogs::UserDialogActions actions{
        .close =
            [this, id] {
                if (*id)
                    loop_.screens().dismiss_screen(**id);
            },
        .redraw = [this] { request_redraw(); },
    };
    auto dialog = dialogs::UserConfigDialog::create(config_manager, backend_.client(),
                                                    background_tasks, std::move(actions));
    *id = loop_.screens().push(holding(dialog), {}, {.name = "user-dialog"});
}

// Repeats validation and the settings screen until the backend is accepted, then resolves the
// agent's name. An error in the first validation counts as an invalid configuration and leads to
// the settings; an error inside the loop ends the check, leaving the agent unresolved.
boost::asio::awaitable<void> IntelligentTerminal::configuration_check() {
    bool valid = false;
    try {
        auto validation = validate_backend();
        valid = co_await std::move(validation);
    } catch (...) {
        // Cancellation must leave the coroutine: swallowed here, it would pass for a failed
        // validation and open the settings screen while the task is being stopped.
        if (runtime::is_cancellation(std::current_exception()))
            throw;
        log::log_exception(tui_logger(), "配置验证过程中发生错误");
    }
    try {
        while (!valid) {
            loop_.toasts().notify(
                _("Backend configuration validation failed, please check and modify"),
                ui::Severity::error, _("Configuration Error"), std::chrono::seconds(1));
            // Woken when the screen closes, not by polling: an open settings
            // screen costs nothing while the user reads it.
            auto closed = std::make_shared<asio::steady_timer>(
                co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
            // The timer's deadline is the largest time point, so in practice only a cancel ends
            // the wait. The callback shares ownership of the timer, which keeps it valid even if
            // this coroutine is gone when the screen closes.
            show_settings([closed] { closed->cancel(); });
            boost::system::error_code ignored;
            co_await closed->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            // Closing the screen and cancelling the task both end the wait with an aborted
            // operation, so its error code cannot tell them apart. The coroutine's own
            // cancellation state can, and a cancelled task stops here instead of validating again.
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none)
                throw boost::system::system_error(asio::error::operation_aborted);
            // Must come before the repeated validation: the check of a Vorla account works on the
            // client's account, not directly on the values in the configuration.
            backend_.sync_client_token();
            auto validation = validate_backend();
            valid = co_await std::move(validation);
        }
    } catch (...) {
        if (runtime::is_cancellation(std::current_exception()))
            throw;
        log::log_exception(tui_logger(), "显示设置页面时发生错误");
        co_return;
    }
    // Reached only with a valid backend, since resolving the name needs that backend's list of
    // agents.
    auto resolution =
        runtime::log_failure(resolve_agent_name(), tui_logger(), "设置智能体时发生错误");
    co_await std::move(resolution);
}

// Tells whether the configured backend can be used. The OpenAI branch tests the configured
// address, key and model directly; the other relies on the client's account loading its user
// information. Errors are logged and count as invalid, while cancellation is passed on.
boost::asio::awaitable<bool> IntelligentTerminal::validate_backend() {
    const config::Backend backend = config_manager.get_backend();
    tui_logger()->info("开始验证后端配置: {}", config::to_string(backend));
    try {
        if (backend == config::Backend::OPENAI) {
            tool::APIValidator validator;
            auto check = validator.validate_llm_config(
                config_manager.get_base_url(), config_manager.get_api_key(),
                config_manager.get_model(), SettingsScreen::OPENAI_CHECK_TIMEOUT);
            tool::LLMValidationResult result = co_await std::move(check);
            tui_logger()->info("OpenAI 配置验证结果: {}", result.valid);
            co_return result.valid;
        }
        auto* account = backend_.client().account();
        if (!account) {
            tui_logger()->warn("LLM 客户端不是 VorlaChatClient 类型");
            co_return false;
        }
        // Lengths only: the tokens themselves never reach the log.
        tui_logger()->info("Vorla 验证前状态 - 配置 token 长度: {}, http_token 长度: {}",
                           config_manager.get_corvel_key().size(), account->auth_token().size());
        auto load = account->ensure_user_info_loaded();
        const bool loaded = co_await std::move(load);
        tui_logger()->info("Vorla 配置验证结果: {}", loaded);
        if (!loaded)
            co_return false;
        try {
            auto activation = account->activate_all_mcp_services();
            co_await std::move(activation);
        } catch (...) {
            if (runtime::is_cancellation(std::current_exception()))
                throw;
            // The connection works; a tool service that cannot be switched on
            // must not keep the user in the settings screen.
            log::log_exception(tui_logger(), "激活 MCP 服务失败");
        }
        co_return true;
    } catch (...) {
        if (runtime::is_cancellation(std::current_exception()))
            throw;
        log::log_exception(tui_logger(), "验证后端配置时发生错误");
    }
    co_return false;
}

// Replaces the placeholder name from initial_agent() with the listed one. An agent whose name
// already differs from its id is left alone, as is the plain agent with its empty id.
boost::asio::awaitable<void> IntelligentTerminal::resolve_agent_name() {
    const std::string id = conversation_.agent().id;
    if (id.empty() || id != conversation_.agent().name)
        co_return;
    // Remembered because the client can be replaced while the listing is awaited. If the address
    // differs afterwards, the listing belongs to another client and is discarded.
    backend::LLMClientBase* client = &backend_.client();
    auto* service = client->agents();
    if (!service)
        co_return;
    auto listing = service->list_agents();
    backend::AgentListing agents = co_await std::move(listing);
    if (client != &backend_.client())
        co_return;
    // A failed listing proves nothing about the configured agent, so the
    // configuration stays.
    if (!agents) {
        tui_logger()->warn("无法更新智能体名称: {}", agents.error());
        co_return;
    }
    // Matching is by id, and only the name changes: {"a1", "a1"} with a listed {"a1", "Writer"}
    // becomes {"a1", "Writer"}.
    for (const auto& agent : *agents) {
        if (agent.id == id) {
            conversation_.choose_agent({id, agent.name});
            request_redraw();
            co_return;
        }
    }
    tui_logger()->warn("配置的默认智能体 '{}' 不存在，回退到智能问答并清理配置", id);
    conversation_.choose_agent({"", tool::plain_agent_entry().name});
    // With the default emptied, initial_agent() yields the plain agent instead of the id that was
    // not found.
    config_manager.set_default_app("");
}

void IntelligentTerminal::choose_agent() {
    if (!is_in_main_interface())
        return;
    if (!backend_.client().agents()) {
        loop_.screens().push(dialogs::BackendRequiredDialog([this] { loop_.screens().dismiss(); }),
                             {}, {.name = "backend-dialog"});
        return;
    }
    // A listing still under way will open the dialog itself, so a repeated request is ignored
    // rather than starting a second one.
    if (agent_listing_ && background_tasks.contains(*agent_listing_))
        return;
    agent_listing_ = background_tasks.spawn("agent-list", offer_agents());
}

boost::asio::awaitable<void> IntelligentTerminal::offer_agents() {
    // The plain agent comes first and is present even when the service is absent or its listing
    // fails, so the dialog has at least one entry.
    std::vector<tool::AgentEntry> agents{tool::plain_agent_entry()};
    if (auto* service = backend_.client().agents()) {
        auto listing = service->list_agents();
        backend::AgentListing listed = co_await std::move(listing);
        // Cancelled just as the listing came: no dialog after all.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
            co_return;
        if (!listed) {
            tui_logger()->warn("获取智能体列表失败，使用默认选项: {}", listed.error());
        } else {
            for (auto& agent : *listed)
                agents.push_back({std::move(agent.id), std::move(agent.name)});
        }
    }
    show_agent_dialog(std::move(agents));
}

void IntelligentTerminal::show_agent_dialog(std::vector<tool::AgentEntry> agents) {
    // Another screen may have opened while the list was loading.
    if (!is_in_main_interface())
        return;
    // No choice leaves the current agent as it is. The handler is a named variable because the
    // fallback below needs it again.
    auto on_result = [this](std::optional<tool::AgentEntry> chosen) {
        if (chosen)
            on_agent_selected({chosen->id, chosen->name});
    };
    const tool::AgentEntry current{conversation_.agent().id, conversation_.agent().name};
    try {
        dialogs::open_agent_selection_dialog(loop_.screens(), std::move(agents), current,
                                             on_result);
    } catch (const std::exception&) {
        log::log_exception(tui_logger(), "显示智能体选择对话框失败");
        try {
            // Tries once more with the plain agent alone. The full list was handed over by move in
            // the first attempt and can no longer be relied on.
            dialogs::open_agent_selection_dialog(loop_.screens(), {tool::plain_agent_entry()},
                                                 current, on_result);
        } catch (const std::exception&) {
            log::log_exception(tui_logger(), "无法显示智能体选择对话框");
        }
    }
}

// Stores the choice first, then resets the conversation only if the backend has agents, the choice
// really changed and a conversation exists. Choosing before the first message therefore shows no
// notice.
void IntelligentTerminal::on_agent_selected(Agent agent) {
    const bool changed = conversation_.choose_agent(std::move(agent));
    if (!backend_.client().agents())
        return;
    if (!changed || backend_.conversation_id().empty())
        return;
    backend_.client().reset_conversation();
    tui_logger()->info("智能体已变更，已重置会话");
    // A step still waiting for the user belongs to the conversation just reset, so its question is
    // withdrawn too.
    conversation_.withdraw_waiting_step();
    try {
        // A notice about the agent, not an answer: it looks like the tool steps.
        tool_steps_.end_cluster();
        append_markdown(_("Agent changed, conversation has been reset"),
                        Theme::current().style(tool_block_class(ToolBlock::progress)));
        add_line("");
        scroll_output_to_end();
    } catch (const std::exception&) {
        log::log_exception(tui_logger(), "显示智能体变更提示失败");
    }
}

}  // namespace tavik::app
