/*
 * Converts model settings between the backend's types and an editable record, and holds the
 * helpers for managing them: number parsing, a type label, a root check and a service restart.
 * from_model_info fills the record, with capabilities as flags and extra data as JSON text, and
 * to_vorla_config turns it back into a backend configuration. That conversion silently drops
 * malformed extra data, so validate_extra_data_json has to be asked beforehand if the user is to
 * see the error. The restart runs systemctl and reports ordinary failures as a result with a
 * message.
 */
#include "tool/noska_llm_config.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <exception>

#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/process.hpp"
#include "sys/text.hpp"
#include "tool/program_lookup.hpp"

namespace tavik::tool {
namespace {

using backend::LLMType;

log::Logger noska_llm_config_logger() {
    return log::get_logger("tavik.tool.llm_config");
}

// Python-like truthiness: the values that count as "no extra data".
bool is_empty_or_false(const backend::Json& value) {
    if (value.is_null())
        return true;
    if (value.is_boolean())
        return !value.get<bool>();
    // The comparison is numeric, so 0 and 0.0 both count as empty.
    if (value.is_number())
        return value == 0;
    if (value.is_string())
        return value.get_ref<const std::string&>().empty();
    return value.empty();  // object or array
}

}  // namespace

// The result follows the order of this table, not the order in which the backend listed the types.
std::vector<LLMType> EditableModelConfig::get_llm_types() const {
    std::vector<LLMType> types;
    const std::pair<bool, LLMType> flags[] = {{has_chat, LLMType::CHAT},
                                              {has_function, LLMType::FUNCTION},
                                              {has_embedding, LLMType::EMBEDDING},
                                              {has_vision, LLMType::VISION},
                                              {has_thinking, LLMType::THINKING}};
    for (const auto& [set, type] : flags) {
        if (set)
            types.push_back(type);
    }
    return types;
}

// Malformed text and empty values such as "{}", "0" or "false" all give nullopt. Other JSON is
// returned whatever its type, so "[1]" comes back as an array.
std::optional<backend::Json> EditableModelConfig::get_extra_data() const {
    backend::Json parsed =
        backend::Json::parse(extra_data_json, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || is_empty_or_false(parsed))
        return std::nullopt;
    return parsed;
}

// Here nullopt means valid, and a string is the parser's message. Blank text passes, which agrees
// with get_extra_data treating it as no data.
std::optional<std::string> EditableModelConfig::validate_extra_data_json() const {
    if (sys::trim(extra_data_json).empty())
        return std::nullopt;
    try {
        // Parsed only for the exception it may throw; the value is not used.
        const backend::Json parsed = backend::Json::parse(extra_data_json);
        return std::nullopt;
    } catch (const backend::Json::parse_error& e) {
        return std::string(e.what());
    }
}

backend::LLMConfig EditableModelConfig::to_vorla_config() const {
    backend::LLMConfig config;
    config.provider = provider;
    config.ctx_length = ctx_length;
    // An empty id or model name is not copied, so the field keeps the default of LLMConfig instead
    // of becoming an empty string.
    if (!llm_id.empty())
        config.id = llm_id;
    config.base_url = base_url;
    config.api_key = api_key;
    if (!model_name.empty())
        config.model_name = model_name;
    config.max_tokens = max_tokens;
    config.llm_description = llm_description;
    config.llm_type = get_llm_types();
    config.extra_data = get_extra_data();
    return config;
}

EditableModelConfig EditableModelConfig::from_model_info(
    const backend::ModelInfo& model, const std::optional<backend::LLMConfig>& config) {
    EditableModelConfig record;
    auto has = [&](LLMType type) {
        return std::find(model.llm_type.begin(), model.llm_type.end(), type) !=
               model.llm_type.end();
    };
    // The flags come from the model entry even when a configuration is given.
    record.has_chat = has(LLMType::CHAT);
    record.has_function = has(LLMType::FUNCTION);
    record.has_embedding = has(LLMType::EMBEDDING);
    record.has_vision = has(LLMType::VISION);
    record.has_thinking = has(LLMType::THINKING);
    record.llm_id = model.llm_id.value_or("");
    record.llm_description = model.llm_description.value_or("");
    record.is_new = false;
    // With a configuration, the connection settings and limits come from it, and the model entry
    // only fills in a missing model name. Without one, only the name and token limit are set and
    // the other connection fields keep their defaults.
    if (config) {
        record.provider = config->provider;
        record.base_url = config->base_url;
        record.api_key = config->api_key;
        record.model_name = config->model_name.value_or(model.model_name);
        record.ctx_length = config->ctx_length;
        record.max_tokens = config->max_tokens;
        // Invalid UTF-8 in stored strings is replaced, since the default handler would throw. The
        // "{}" written for absent data is read back by get_extra_data as nullopt, so the round
        // trip adds nothing.
        record.extra_data_json =
            config->extra_data
                ? config->extra_data->dump(2, ' ', false, backend::Json::error_handler_t::replace)
                : "{}";
    } else {
        record.model_name = model.model_name;
        record.max_tokens = model.max_tokens.value_or(DEFAULT_MAX_TOKENS);
    }
    return record;
}

long long parse_number_field(std::string_view text, long long fallback) {
    std::string_view digits = sys::trim(text);
    // std::from_chars accepts a minus sign but no plus, so the plus is removed first.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be a number that fits: " +42 " gives 42, while "", "12a" and an
    // overflowing value give the fallback.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return fallback;
    return value;
}

std::string model_types_label(const backend::ModelInfo& model) {
    if (model.llm_type.empty())
        return "[unknown]";
    std::string label = "[";
    for (std::size_t i = 0; i < model.llm_type.size(); ++i) {
        if (i > 0)
            label += ", ";
        label += backend::to_string(model.llm_type[i]);
    }
    return label + "]";
}

PermissionCheck check_admin_permission(uid_t effective_uid) {
    if (effective_uid == 0)
        return {true, {}};
    return {false,
            {_("需要管理员权限才能管理 LLM 配置"), _("请使用 'sudo tavik-assistant llm' 运行")}};
}

// Uses the effective user id, which is 0 under sudo, because that is what decides the process's
// privileges.
PermissionCheck check_admin_permission() {
    return check_admin_permission(::geteuid());
}

namespace {

// What a finished `systemctl restart corvel` means for the user.
RestartResult restart_outcome(const runtime::CaptureResult& result,
                              std::chrono::steady_clock::duration timeout) {
    if (result.status == 0 && !result.timed_out)
        return {true, _("已重启后端服务")};
    // The explanation is taken from standard error, then from standard output, and if both are
    // blank the exit status stands in.
    std::string details(sys::trim(result.err));
    if (details.empty())
        details = sys::trim(result.out);
    // A timeout replaces whatever was captured. The limit is rounded up to whole seconds, so 1500
    // ms is reported as 2 and a limit below one second does not show as 0.
    if (result.timed_out) {
        const long seconds =
            static_cast<long>(std::chrono::ceil<std::chrono::seconds>(timeout).count());
        details = _("systemctl 未在 {seconds} 秒内结束", {{"seconds", seconds}});
    } else if (details.empty()) {
        details = std::to_string(result.status);
    }
    noska_llm_config_logger()->warn("systemctl restart corvel 失败: {}", details);
    return {false, _("重启后端失败: {details}", {{"details", details}})};
}

}  // namespace

boost::asio::awaitable<RestartResult> restart_corvel_service(
    std::chrono::steady_clock::duration timeout) {
    RestartResult outcome;
    // Looked up first so that a system without systemctl gets its own message and no process is
    // started.
    if (!names_executable_program("systemctl")) {
        outcome.message = _("未找到 systemctl，跳过重启后端服务");
        co_return outcome;
    }
    std::string start_error;
    // Only a failure to start the process is handled here; other exceptions, cancellation among
    // them, pass on to the caller. A command that starts but fails is judged by restart_outcome.
    try {
        const std::vector<std::string> argv{"systemctl", "restart", "corvel"};
        auto capture = runtime::run_capture(argv, timeout);
        const runtime::CaptureResult result = co_await std::move(capture);
        outcome = restart_outcome(result, timeout);
    } catch (const runtime::ProcessStartError& e) {
        log::log_exception(noska_llm_config_logger(), "重启后端服务失败");
        // Copied into a string because the text from what() may not outlive the exception.
        start_error = e.what();
    }
    if (!start_error.empty())
        outcome.message = _("重启后端失败: {error}", {{"error", start_error}});
    co_return outcome;
}

}  // namespace tavik::tool
