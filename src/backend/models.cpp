/*
 * Converts model settings between the service's JSON and the structs, and enum values to and from
 * their names in that JSON. Both directions of a name search the same table, so they cannot
 * disagree. Reading is lenient: a missing field, or one of the wrong type, takes a default or
 * stays unset, and unknown model types are dropped. Writing leaves out optional fields that are
 * unset.
 */
#include "backend/models.hpp"

#include <array>
#include <utility>

namespace tavik::backend {
namespace {

// The count has to match the rows. One too small does not compile; one too large leaves a zeroed
// entry, whose empty name would then parse as CHAT.
constexpr std::array<std::pair<LLMType, std::string_view>, 5> TYPE_NAMES = {{
    {LLMType::CHAT, "chat"},
    {LLMType::FUNCTION, "function"},
    {LLMType::EMBEDDING, "embedding"},
    {LLMType::VISION, "vision"},
    {LLMType::THINKING, "thinking"},
}};

constexpr std::array<std::pair<LLMProvider, std::string_view>, 3> PROVIDER_NAMES = {{
    {LLMProvider::OLLAMA, "ollama"},
    {LLMProvider::OPENAI, "openai"},
    {LLMProvider::TEI, "tei"},
}};

template <class Table, class Enum>
std::string_view name_of(const Table& table, Enum value) {
    for (const auto& [member, name] : table) {
        if (member == value)
            return name;
    }
    // A value without a row gives an empty name. The names found point to string literals, so the
    // views stay valid for the whole run.
    return {};
}

// Enum appears only in the return type and cannot be deduced, so it comes first for callers to
// name, while Table follows from the argument.
template <class Enum, class Table>
std::optional<Enum> member_of(const Table& table, std::string_view name) {
    for (const auto& [member, member_name] : table) {
        if (member_name == name)
            return member;
    }
    return std::nullopt;
}

// A service that sends the wrong JSON type for a field must not break
// reading the rest: such a field reads as missing.
std::optional<std::string> text_at(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<long long> integer_at(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    // A number with a fraction is cut towards zero: 4096.0 reads as 4096 and 2.9 as 2.
    return it->is_number_float() ? static_cast<long long>(it->get<double>()) : it->get<long long>();
}

// Decides whether "extraConfig" is used or "extraData" gets its turn. Null, {} and [] count as
// nothing, while 0 and false count as content.
bool has_content(const Json& value) {
    if (value.is_null())
        return false;
    if (value.is_object() || value.is_array() || value.is_string())
        return !value.empty();
    return true;
}

}  // namespace

std::string_view to_string(LLMType type) {
    return name_of(TYPE_NAMES, type);
}
std::string_view to_string(LLMProvider provider) {
    return name_of(PROVIDER_NAMES, provider);
}
std::optional<LLMType> parse_llm_type(std::string_view value) {
    return member_of<LLMType>(TYPE_NAMES, value);
}
std::optional<LLMProvider> parse_llm_provider(std::string_view value) {
    return member_of<LLMProvider>(PROVIDER_NAMES, value);
}

std::string ModelInfo::display_text() const {
    return llm_id && !llm_id->empty() ? *llm_id : model_name;
}

std::string ModelInfo::debug_text() const {
    return "ModelInfo(model_name=" + model_name + ", llm_id=" + llm_id.value_or("None") + ")";
}

std::vector<LLMType> ModelInfo::parse_llm_types(const std::vector<std::string>& values) {
    std::vector<LLMType> types;
    for (const auto& value : values) {
        if (auto type = parse_llm_type(value))
            types.push_back(*type);
    }
    return types;
}

Json LLMConfig::to_api_dict() const {
    Json out{{"provider", std::string(to_string(provider))},
             {"ctxLength", ctx_length},
             {"baseUrl", base_url},
             {"apiKey", api_key},
             {"maxTokens", max_tokens},
             {"llmDescription", llm_description}};
    if (id)
        out["id"] = *id;
    if (model_name)
        out["modelName"] = *model_name;
    // An empty list leaves the key out instead of sending [].
    if (!llm_type.empty()) {
        Json types = Json::array();
        for (auto type : llm_type)
            types.push_back(std::string(to_string(type)));
        out["llmType"] = types;
    }
    if (extra_data)
        out["extraData"] = *extra_data;
    return out;
}

LLMConfig LLMConfig::from_api_response(const Json& object) {
    LLMConfig c;
    if (!object.is_object())
        return c;
    // Two fallbacks meet here: a missing or non-text provider reads as "openai", and a name
    // outside the table becomes OPENAI as well.
    c.provider = parse_llm_provider(text_at(object, "provider").value_or("openai"))
                     .value_or(LLMProvider::OPENAI);
    c.ctx_length = integer_at(object, "ctxLength").value_or(0);
    c.id = text_at(object, "llmId");
    c.base_url = text_at(object, "baseUrl").value_or("");
    c.api_key = text_at(object, "apiKey").value_or("");
    c.model_name = text_at(object, "modelName");
    c.max_tokens = integer_at(object, "maxTokens").value_or(8192);
    c.llm_description = text_at(object, "llmDescription").value_or("");
    if (auto types = object.find("llmType"); types != object.end() && types->is_array()) {
        std::vector<std::string> names;
        for (const auto& t : *types) {
            if (t.is_string())
                names.push_back(t.get<std::string>());
        }
        c.llm_type = ModelInfo::parse_llm_types(names);
    }
    // A filled "extraConfig" wins. With {"extraConfig": {}, "extraData": {"a": 1}} the first is
    // passed over and {"a": 1} is kept.
    if (auto extra = object.find("extraConfig"); extra != object.end() && has_content(*extra)) {
        c.extra_data = *extra;
    } else if (auto data = object.find("extraData"); data != object.end() && !data->is_null()) {
        c.extra_data = *data;
    }
    return c;
}

Json LLMGlobalSetting::to_api_dict() const {
    // Starts as an object because a default Json is null; with neither model set the result is {}.
    Json out = Json::object();
    if (function_llm)
        out["functionLLM"] = *function_llm;
    if (embedding_llm)
        out["embeddingLLM"] = *embedding_llm;
    return out;
}

}  // namespace tavik::backend
