#pragma once

// The model configuration tool without its windows: the record the edit
// form works on, the form's number fallbacks, the superuser check and the
// restart of the service after a change.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "backend/models.hpp"

namespace tavik::tool {

inline constexpr long long DEFAULT_LLM_CTX_LENGTH = 128000;
inline constexpr long long DEFAULT_MAX_TOKENS = 8192;

// The record the edit form works on.
struct EditableModelConfig {
    std::string llm_id;
    std::string llm_description;
    bool has_chat = true;
    bool has_function = false;
    bool has_embedding = false;
    bool has_vision = false;
    bool has_thinking = false;
    backend::LLMProvider provider = backend::LLMProvider::OPENAI;
    std::string base_url;
    std::string api_key;
    std::string model_name;
    long long ctx_length = DEFAULT_LLM_CTX_LENGTH;
    long long max_tokens = DEFAULT_MAX_TOKENS;
    std::string extra_data_json = "{}";
    bool is_new = true;

    // The types of the set flags, always chat, function, embedding, vision,
    // thinking.
    std::vector<backend::LLMType> get_llm_types() const;
    // The parsed extra data; nothing when the text is no JSON or holds an
    // empty or false value (empty object, array or string, zero, false, null).
    std::optional<backend::Json> get_extra_data() const;
    // Nothing when the text is blank or JSON, else the parser's error.
    std::optional<std::string> validate_extra_data_json() const;
    // The service's model record.
    backend::LLMConfig to_vorla_config() const;

    // The record of an existing model from its list entry and, when the
    // service gave one, its detailed configuration.
    static EditableModelConfig from_model_info(const backend::ModelInfo& model,
                                               const std::optional<backend::LLMConfig>& config);
};

// A number field of the form: blank gives `fallback`, and so does text that
// is not a decimal integer.
long long parse_number_field(std::string_view text, long long fallback);

// The type values of a model for its list row: "[chat, function]", or
// "[unknown]" without types.
std::string model_types_label(const backend::ModelInfo& model);

struct PermissionCheck {
    bool allowed = false;
    std::vector<std::string> errors;
};

// Only the superuser (effective user id 0) may manage the models.
PermissionCheck check_admin_permission(uid_t effective_uid);
PermissionCheck check_admin_permission();

struct RestartResult {
    bool success = false;
    std::string message;
};

inline constexpr std::chrono::seconds RESTART_TIMEOUT{90};

// `systemctl restart corvel` from the search path, so that the service
// takes a changed model registry up.
boost::asio::awaitable<RestartResult> restart_corvel_service(
    std::chrono::steady_clock::duration timeout = RESTART_TIMEOUT);

}  // namespace tavik::tool
