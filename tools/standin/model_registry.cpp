/*
 * Holds the registered models as JSON objects in one vector, guarded by one mutex. put checks a
 * request body, turns it into an entry and adds or replaces it by id; set_global and remove keep
 * the global choices pointing at entries that exist. The public methods take the lock, while the
 * private find and new_id rely on the caller holding it, because locking the mutex twice in one
 * thread is not allowed. Readers get copies, so nothing they hold changes after the lock is
 * released.
 */
#include "standin/model_registry.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tavik::standin {

namespace {

using Json = nlohmann::json;

constexpr std::array PROVIDERS = {"ollama", "openai", "tei"};
constexpr int DEFAULT_MAX_TOKENS = 8192;

// Returns a reference into `body`, or to a shared null when the key is missing, so callers test
// is_null() to apply a default. An explicit null in the body is not the wanted kind and throws.
const Json& field(const Json& body, const char* key, bool (Json::*is_kind)() const,
                  const char* kind) {
    static const Json absent;
    auto it = body.find(key);
    if (it == body.end())
        return absent;
    if (!((*it).*is_kind)())
        throw InvalidModel(fmt::format("\"{}\" must be {}", key, kind));
    return *it;
}

std::string text_field(const Json& body, const char* key) {
    const Json& value = field(body, key, &Json::is_string, "a string");
    return value.is_null() ? std::string() : value.get<std::string>();
}

Json entry(std::string id, std::string provider, int ctx_length, std::string base_url,
           std::string api_key, std::string model_name, int max_tokens, std::string description,
           Json types, Json extra) {
    return {{"llmId", std::move(id)},       {"provider", std::move(provider)},
            {"ctxLength", ctx_length},      {"baseUrl", std::move(base_url)},
            {"apiKey", std::move(api_key)}, {"modelName", std::move(model_name)},
            {"maxTokens", max_tokens},      {"llmDescription", std::move(description)},
            {"llmType", std::move(types)},  {"extraConfig", std::move(extra)}};
}

}  // namespace

ModelRegistry::ModelRegistry(const std::string& openai_base_url, const std::string& api_key,
                             Json listed)
    : listed_(std::move(listed)) {
    models_.push_back(entry(CHAT_MODEL, "openai", 32768, openai_base_url, api_key, CHAT_MODEL,
                            DEFAULT_MAX_TOKENS, "The stand-in's scripted chat model",
                            Json::array({"chat", "function"}), Json::object()));
    models_.push_back(entry(EMBEDDING_MODEL, "openai", 8192, openai_base_url, api_key,
                            EMBEDDING_MODEL, DEFAULT_MAX_TOKENS,
                            "The stand-in's deterministic embedding model",
                            Json::array({"embedding"}), Json::object()));
    global_ = {{"functionLLM", CHAT_MODEL}, {"embeddingLLM", EMBEDDING_MODEL}};
}

Json ModelRegistry::listing() const {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    for (const auto& model : models_) {
        // The key is erased from a copy; the stored entry keeps it for config().
        Json shown = model;
        shown.erase("apiKey");
        list.push_back(std::move(shown));
    }
    for (const auto& entry : listed_)
        list.push_back(entry);
    return list;
}

bool ModelRegistry::contains(const std::string& llm_id) const {
    std::lock_guard lock(mutex_);
    return find(llm_id) != nullptr;
}

std::optional<Json> ModelRegistry::config(const std::string& llm_id) const {
    std::lock_guard lock(mutex_);
    if (const Json* model = find(llm_id))
        return *model;
    return std::nullopt;
}

std::string ModelRegistry::put(const Json& body) {
    if (!body.is_object())
        throw InvalidModel("the model configuration must be a JSON object");
    std::string provider = text_field(body, "provider");
    // A missing provider reads as an empty string and is refused here too.
    if (std::find(PROVIDERS.begin(), PROVIDERS.end(), provider) == PROVIDERS.end())
        throw InvalidModel("\"provider\" must be one of ollama, openai, tei");
    const Json& ctx_length = field(body, "ctxLength", &Json::is_number_integer, "an integer");
    if (ctx_length.is_null())
        throw InvalidModel("\"ctxLength\" is required");
    const Json& max_tokens = field(body, "maxTokens", &Json::is_number_integer, "an integer");
    const Json& types = field(body, "llmType", &Json::is_array, "a list");
    // A missing list is null here, and looping over null runs zero times.
    for (const auto& type : types) {
        if (!type.is_string())
            throw InvalidModel("\"llmType\" must list strings");
    }
    const Json& extra = field(body, "extraData", &Json::is_object, "an object");
    std::string requested_id = text_field(body, "id");

    // Choosing a free id and storing the entry happen under one lock, so two concurrent requests
    // cannot both take the same new id.
    std::lock_guard lock(mutex_);
    std::string id = requested_id.empty() ? new_id(body) : requested_id;
    // text_field can still throw here, but the entry is complete before models_ is touched, so a
    // refused body changes nothing.
    Json model = entry(id, provider, ctx_length.get<int>(), text_field(body, "baseUrl"),
                       text_field(body, "apiKey"), text_field(body, "modelName"),
                       max_tokens.is_null() ? DEFAULT_MAX_TOKENS : max_tokens.get<int>(),
                       text_field(body, "llmDescription"), types.is_null() ? Json::array() : types,
                       extra.is_null() ? Json::object() : extra);
    // Replacement is total: a field left out of the body falls back to its default and does not
    // keep its old value. The entry keeps its place in the listing.
    if (Json* existing = find(id)) {
        *existing = std::move(model);
    } else {
        models_.push_back(std::move(model));
    }
    return id;
}

bool ModelRegistry::remove(const std::string& llm_id) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(models_.begin(), models_.end(),
                           [&](const Json& model) { return model["llmId"] == llm_id; });
    if (it == models_.end())
        return false;
    models_.erase(it);
    // A setting must never name a model that is gone.
    for (const char* key : {"functionLLM", "embeddingLLM"}) {
        // contains() comes first because operator[] on a mutable object would insert a null for a
        // missing key.
        if (global_.contains(key) && global_[key] == llm_id)
            global_.erase(key);
    }
    return true;
}

void ModelRegistry::set_global(const Json& body) {
    if (!body.is_object())
        throw InvalidModel("the global setting must be a JSON object");
    std::lock_guard lock(mutex_);
    // Changes go to a copy, so a valid "functionLLM" followed by a bad "embeddingLLM" leaves both
    // settings as they were. A key left out keeps its current value.
    Json updated = global_;
    for (const char* key : {"functionLLM", "embeddingLLM"}) {
        auto it = body.find(key);
        if (it == body.end())
            continue;
        if (!it->is_string() || find(it->get<std::string>()) == nullptr)
            throw InvalidModel(fmt::format("\"{}\" must name a registered model", key));
        updated[key] = *it;
    }
    global_ = std::move(updated);
}

Json ModelRegistry::global() const {
    std::lock_guard lock(mutex_);
    return global_;
}

std::string ModelRegistry::new_id(const Json& body) const {
    std::string base = text_field(body, "modelName");
    if (base.empty())
        base = "llm";
    std::string id = base;
    // If "llm" is taken, "llm-2" is tried, then "llm-3", until one is free. The id of a removed
    // model can be given out again.
    for (int n = 2; find(id) != nullptr; ++n)
        id = fmt::format("{}-{}", base, n);
    return id;
}

Json* ModelRegistry::find(const std::string& llm_id) {
    // as_const selects the const overload; without it this would call itself forever. Casting
    // const away is valid because this object is not const here.
    return const_cast<Json*>(std::as_const(*this).find(llm_id));
}

// The pointer is good only while the lock is held and models_ is unchanged, since adding or
// erasing an entry can move the others.
const Json* ModelRegistry::find(const std::string& llm_id) const {
    for (const auto& model : models_) {
        if (model["llmId"] == llm_id)
            return &model;
    }
    return nullptr;
}

}  // namespace tavik::standin
