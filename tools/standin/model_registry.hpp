#pragma once

// The service's model registry: what administrators create, update and
// delete, and the service-wide choice of tool-calling and embedding models.
// Entries are kept in the shape the service returns them in.

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::standin {

inline constexpr const char* CHAT_MODEL = "standin-chat";
inline constexpr const char* EMBEDDING_MODEL = "standin-embed";

// A request the registry refuses; the text says why.
class InvalidModel : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

class ModelRegistry {
  public:
    // Starts with the stand-in's own chat and embedding models, reached at
    // `openai_base_url` with `api_key`. `listed` entries are shown by the
    // listing only, after the models and exactly as given, so that a test
    // can script a huge or partly malformed listing; they are no models.
    ModelRegistry(const std::string& openai_base_url, const std::string& api_key,
                  nlohmann::json listed = nlohmann::json::array());

    // Every model without its key, for any user, then the listed entries.
    nlohmann::json listing() const;
    bool contains(const std::string& llm_id) const;
    std::optional<nlohmann::json> config(const std::string& llm_id) const;
    // Creates or replaces a model from the body of a model update; returns
    // its id. Throws InvalidModel.
    std::string put(const nlohmann::json& body);
    bool remove(const std::string& llm_id);
    // Throws InvalidModel for a field that names no model.
    void set_global(const nlohmann::json& body);
    nlohmann::json global() const;

  private:
    std::string new_id(const nlohmann::json& body) const;
    nlohmann::json* find(const std::string& llm_id);
    const nlohmann::json* find(const std::string& llm_id) const;

    mutable std::mutex mutex_;
    std::vector<nlohmann::json> models_;
    nlohmann::json listed_;
    nlohmann::json global_ = nlohmann::json::object();
};

}  // namespace tavik::standin
