// Waiting for the freshly installed service and registering the user's
// models with it.

#include <fmt/format.h>

#include <optional>
#include <set>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend/endpoint_error.hpp"
#include "backend/models.hpp"
#include "backend/vorla/client.hpp"
#include "deployment/service.hpp"
#include "i18n/manager.hpp"
#include "runtime/http/errors.hpp"
#include "runtime/http/message.hpp"
#include "runtime/task_set.hpp"
#include "sys/text.hpp"

namespace tavik::deployment {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> pause(DeploymentTimings::Duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

std::string seconds_text(DeploymentTimings::Duration duration) {
    return fmt::format("{:.1f}", std::chrono::duration<double>(duration).count());
}

backend::LLMConfig chat_model_record(const LLMConfig& llm) {
    backend::LLMConfig record;
    record.provider = backend::LLMProvider::OPENAI;
    record.ctx_length = llm.ctx_length;
    record.id = chat_model_id(llm);
    record.base_url = llm.endpoint;
    record.api_key = llm.api_key;
    record.model_name = llm.model;
    record.max_tokens = llm.max_tokens;
    record.llm_description = "部署时配置的 Chat 模型（支持 Function Call）";
    record.llm_type = {backend::LLMType::CHAT, backend::LLMType::FUNCTION};
    record.extra_data = backend::Json{{"temperature", llm.temperature}};
    return record;
}

backend::LLMConfig embedding_model_record(const EmbeddingConfig& embedding) {
    backend::LLMConfig record;
    record.provider =
        embedding.type == "mindie" ? backend::LLMProvider::TEI : backend::LLMProvider::OPENAI;
    record.ctx_length = embedding.ctx_length;
    record.id = embedding_model_id(embedding);
    record.base_url = embedding.endpoint;
    record.api_key = embedding.api_key;
    record.model_name = embedding.model;
    record.llm_description = "部署时配置的 Embedding 模型";
    record.llm_type = {backend::LLMType::EMBEDDING};
    return record;
}

// One look at the interface of the service at `url`.
struct Reachability {
    bool answered = false;
    // Why it cannot be used yet, as the line to log; nothing when it
    // answered or refused the connection (not listening yet is no error).
    std::optional<std::string> problem;
};

asio::awaitable<Reachability> look_at(vorla::VorlaChatClient& client, const std::string& url,
                                      DeploymentTimings::Duration limit) {
    namespace http = runtime::http;
    auto request = client.http_manager().request("GET", "/api/user");
    request.timeouts = http::Timeouts::all(std::chrono::duration_cast<http::Duration>(limit));
    auto connection = client.http_manager().get_client();
    Reachability seen;
    std::string error;
    try {
        auto response = co_await connection->send(std::move(request));
        seen.answered = response.status < 500;
        if (seen.answered)
            co_return seen;
        error = "HTTP " + std::to_string(response.status);
    } catch (const http::TransportError& e) {
        if (e.kind() == http::TransportErrorKind::connect)
            co_return seen;
        if (e.kind() == http::TransportErrorKind::timeout) {
            seen.problem = _("连接 {url} 超时", {{"url", url}});
            co_return seen;
        }
        error = e.what();
    }
    seen.problem = _("API 连通性检查时发生错误: {error}", {{"error", error}});
    co_return seen;
}

}  // namespace

asio::awaitable<bool> DeploymentService::register_llm_models_step(
    const DeploymentConfig& config, const ProgressCallback& progress) {
    bool healthy = co_await check_framework_service_health(progress);
    if (!healthy)
        co_return fail(_("✗ 后端服务检查失败"), progress);
    state.add_log(_("✓ 后端服务检查通过"));
    co_await register_llm_models(config, progress);
    co_return true;
}

asio::awaitable<bool> DeploymentService::check_framework_service_health(
    const ProgressCallback& progress) {
    bool active = co_await check_service_status(progress);
    if (!active)
        co_return false;
    co_return co_await check_service_api(progress);
}

asio::awaitable<bool> DeploymentService::check_service_status(const ProgressCallback& progress) {
    const auto& timings = env_.timings;
    const int total = timings.status_attempts;
    for (int attempt = 1; attempt <= total; ++attempt) {
        log_and_report(_("检查 corvel 服务状态 ({current}/{total})...",
                         {{"current", attempt}, {"total", total}}),
                       progress);
        bool last = attempt == total;
        try {
            auto result = co_await commands_.is_active(CORVEL_UNIT);
            if (result.ok() && result.out == "active") {
                state.add_log(_("✓ Framework 服务状态正常"));
                co_return true;
            }
            state.add_log(_("Framework 服务状态: {status}", {{"status", result.out}}));
            if (!last) {
                state.add_log(_("等待 {seconds} 秒后重试...",
                                {{"seconds", seconds_text(timings.status_retry)}}));
            }
        } catch (const HostCommandError& e) {
            state.add_log(_("检查服务状态时发生错误: {error}", {{"error", e.what()}}));
        }
        if (!last)
            co_await pause(timings.status_retry);
    }
    co_return fail(_("✗ Framework 服务状态检查超时失败"), progress);
}

asio::awaitable<bool> DeploymentService::check_service_api(const ProgressCallback& progress) {
    const auto& timings = env_.timings;
    const int total = timings.api_attempts;
    const std::string url = local_service_url();
    state.add_log(_("等待后端服务就绪"));
    // One store for all attempts: the probe logs in and keeps the token there
    // (its setter saves only that key).
    config::ConfigManager config(env_.config);
    // A service that keeps failing the same way says so once, not 24 times.
    std::set<std::string> shown;
    for (int attempt = 1; attempt <= total; ++attempt) {
        report(progress);
        bool ready = false;
        std::optional<std::string> problem;
        std::exception_ptr failure;
        vorla::VorlaChatClient client(executor_, url, {}, &config);
        try {
            // The user lookup below keeps its failures to itself; a look of
            // our own first tells a service not up yet from one that fails.
            Reachability seen = co_await look_at(client, url, timings.api_probe_timeout);
            problem = seen.problem;
            if (seen.answered)
                ready = co_await client.ensure_user_info_loaded();
        } catch (...) {
            failure = std::current_exception();
            if (runtime::is_cancellation(failure))
                throw;
        }
        co_await client.close();
        if (ready) {
            state.add_log(_("✓ 后端服务已就绪"));
            co_return true;
        }
        if (failure) {
            problem =
                _("API 连通性检查时发生错误: {error}", {{"error", backend::error_text(failure)}});
        }
        if (problem && shown.insert(*problem).second)
            state.add_log(*problem);
        if (attempt != total)
            co_await pause(timings.api_retry);
    }
    co_return fail(_("✗ 后端 API 服务检查超时失败"), progress);
}

asio::awaitable<void> DeploymentService::register_llm_models(const DeploymentConfig& config,
                                                             const ProgressCallback& progress) {
    log_and_report(_("正在注册大模型配置..."), progress);
    config::ConfigManager user(env_.config);
    const std::string url = user.get_corvel_url();
    if (url.empty()) {
        state.add_log(_("⚠ 未找到 Vorla 后端 URL 配置，跳过模型注册"));
        report(progress);
        co_return;
    }
    vorla::VorlaChatClient client(executor_, url, user.get_corvel_key(), &user);
    std::exception_ptr failure;
    try {
        log_and_report(_("正在连接 Vorla 后端服务..."), progress);
        bool loaded = co_await client.ensure_user_info_loaded();
        if (!loaded) {
            state.add_log(_("⚠ 无法连接 Vorla 后端服务，跳过模型注册"));
        } else if (!client.is_admin()) {
            state.add_log(_("⚠ 当前用户非管理员，跳过模型注册"));
        } else {
            logger_->info("已连接 Vorla 后端服务，用户: {}", client.get_user_name());
            state.add_log(_("✓ 已连接 Vorla 后端服务（管理员权限）"));
            backend::LLMGlobalSetting setting;
            if (!sys::trim(config.llm.endpoint).empty()) {
                auto record = chat_model_record(config.llm);
                co_await client.model_manager().create_or_update_model(record);
                state.add_log(_("✓ 已注册 LLM 模型: {model}", {{"model", *record.id}}));
                setting.function_llm = record.id;
            }
            if (!sys::trim(config.embedding.endpoint).empty()) {
                auto record = embedding_model_record(config.embedding);
                co_await client.model_manager().create_or_update_model(record);
                state.add_log(_("✓ 已注册 Embedding 模型: {model}", {{"model", *record.id}}));
                setting.embedding_llm = record.id;
            }
            if (setting.function_llm || setting.embedding_llm) {
                co_await client.model_manager().update_global_setting(setting);
                state.add_log(_("✓ 已更新全局模型设置"));
            }
        }
    } catch (...) {
        failure = std::current_exception();
        if (runtime::is_cancellation(failure))
            throw;
    }
    if (failure) {
        log::log_exception(logger_, "注册模型时发生错误", failure);
        state.add_log(
            _("⚠ 注册模型时发生错误: {error}", {{"error", backend::error_text(failure)}}));
    }
    co_await client.close();
    report(progress);
}

}  // namespace tavik::deployment
