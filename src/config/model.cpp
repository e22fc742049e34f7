/*
 * Converts the configuration record to and from JSON, and its two enums to and from the exact
 * strings kept in the file. ConfigModel::from_dict checks the root, then passes each section to
 * that section's own from_dict, where read_text fills the fields one at a time. A root or section
 * of the wrong shape throws, while an unusable scalar only falls back to a default. to_dict builds
 * a new object from the known fields alone, so a key that the record does not model is absent from
 * its output.
 */
#include "config/model.hpp"

#include <stdexcept>

namespace tavik::config {
namespace {

// Present values are taken as they are; scalars that are not text keep their
// JSON spelling, and null or nested structures fall back to the default.
std::string read_text(const Json& data, const char* key, std::string fallback) {
    auto it = data.find(key);
    if (it == data.end())
        return fallback;
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number() || it->is_boolean())
        return it->dump();
    return fallback;
}

const Json& section(const Json& data, const char* key) {
    // The function returns a reference, so the empty object must be static; a local one would
    // dangle. The other result points into `data` and lives only as long as that does.
    static const Json empty = Json::object();
    auto it = data.find(key);
    if (it == data.end() || it->is_null())
        return empty;
    if (!it->is_object())
        throw std::invalid_argument(std::string("'") + key + "' is not an object");
    return *it;
}

}  // namespace

std::string_view to_string(Backend backend) {
    return backend == Backend::OPENAI ? "openai" : "corvel";
}

std::string_view to_string(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG:
            return "DEBUG";
        case LogLevel::INFO:
            return "INFO";
        case LogLevel::WARNING:
            return "WARNING";
        case LogLevel::ERROR:
            return "ERROR";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "DEBUG";
}

std::optional<Backend> parse_backend(std::string_view text) {
    if (text == "openai")
        return Backend::OPENAI;
    if (text == "corvel")
        return Backend::CORVEL;
    return std::nullopt;
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
    // Comparing against to_string keeps the spellings in one place. The match is case-sensitive:
    // "info" gives nullopt.
    for (LogLevel level : LOG_LEVELS) {
        if (to_string(level) == text)
            return level;
    }
    return std::nullopt;
}

std::string get_display_name(std::string_view backend_value) {
    if (backend_value == "openai")
        return "OpenAI API";
    if (backend_value == "corvel")
        return "Corvel";
    return std::string(backend_value);
}

OpenAIConfig OpenAIConfig::from_dict(const Json& data) {
    OpenAIConfig c;
    c.base_url = read_text(data, "base_url", c.base_url);
    c.model = read_text(data, "model", c.model);
    c.api_key = read_text(data, "api_key", c.api_key);
    return c;
}

Json OpenAIConfig::to_dict() const {
    return Json{{"base_url", base_url}, {"model", model}, {"api_key", api_key}};
}

VorlaConfig VorlaConfig::from_dict(const Json& data) {
    VorlaConfig c;
    // The field still holds its initial value when it is passed as the fallback, so a missing or
    // null base_url gives DEFAULT_CORVEL_URL. An empty string counts as present and is kept.
    c.base_url = read_text(data, "base_url", c.base_url);
    c.api_key = read_text(data, "api_key", c.api_key);
    c.default_app = read_text(data, "default_app", c.default_app);
    c.llm_chat = read_text(data, "llm_chat", c.llm_chat);
    return c;
}

Json VorlaConfig::to_dict() const {
    return Json{{"base_url", base_url},
                {"api_key", api_key},
                {"default_app", default_app},
                {"llm_chat", llm_chat}};
}

ConfigModel ConfigModel::from_dict(const Json& data) {
    if (!data.is_object())
        throw std::invalid_argument("the configuration is not a JSON object");
    ConfigModel m;
    auto backend = data.find("backend");
    // A new ConfigModel starts as CORVEL, so without this line a record that has no `backend`
    // would read as corvel.
    m.backend = Backend::OPENAI;
    if (backend != data.end() && backend->is_string()) {
        m.backend = parse_backend(backend->get<std::string>()).value_or(Backend::OPENAI);
    }
    m.openai = OpenAIConfig::from_dict(section(data, "openai"));
    m.corvel = VorlaConfig::from_dict(section(data, "corvel"));
    auto level = data.find("log_level");
    if (level != data.end() && level->is_string()) {
        m.log_level = parse_log_level(level->get<std::string>()).value_or(LogLevel::DEBUG);
    }
    m.locale = read_text(data, "locale", "");
    return m;
}

Json ConfigModel::to_dict() const {
    return Json{{"backend", std::string(to_string(backend))},
                {"openai", openai.to_dict()},
                {"corvel", corvel.to_dict()},
                {"log_level", std::string(to_string(log_level))},
                {"locale", locale}};
}

std::string dump_config_json(const Json& data) {
    // With the replace handler, invalid UTF-8 in a value is written as U+FFFD; the library's
    // default handler would throw instead.
    return data.dump(4, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavik::config
