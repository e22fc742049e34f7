#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::backend {

using Json = nlohmann::ordered_json;

enum class LLMType { CHAT, FUNCTION, EMBEDDING, VISION, THINKING };
enum class LLMProvider { OLLAMA, OPENAI, TEI };

std::string_view to_string(LLMType type);
std::string_view to_string(LLMProvider provider);
std::optional<LLMType> parse_llm_type(std::string_view value);
std::optional<LLMProvider> parse_llm_provider(std::string_view value);

// One model as either backend reports it.
struct ModelInfo {
    std::string model_name;
    std::optional<std::string> llm_id;
    std::optional<std::string> llm_description;
    std::vector<LLMType> llm_type;
    std::optional<long long> max_tokens;

    // `llm_id` when non-empty, else `model_name`.
    std::string display_text() const;
    std::string debug_text() const;

    // The known types among `values`, in order, repeats kept.
    static std::vector<LLMType> parse_llm_types(const std::vector<std::string>& values);
};

// A model as the service's model administration creates, updates and returns it.
struct LLMConfig {
    LLMProvider provider = LLMProvider::OPENAI;
    long long ctx_length = 0;
    std::optional<std::string> id;
    std::string base_url;
    std::string api_key;
    std::optional<std::string> model_name;
    long long max_tokens = 8192;
    std::string llm_description;
    std::vector<LLMType> llm_type;
    std::optional<Json> extra_data;

    // Written with "id" and "extraData" ...
    Json to_api_dict() const;
    // ... but read from "llmId" and from "extraConfig" or "extraData".
    static LLMConfig from_api_response(const Json& object);
};

// The service-wide models for tool calling and for embeddings.
struct LLMGlobalSetting {
    std::optional<std::string> function_llm;
    std::optional<std::string> embedding_llm;

    Json to_api_dict() const;
};

}  // namespace tavik::backend
