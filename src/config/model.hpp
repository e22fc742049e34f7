#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik::config {

using Json = nlohmann::ordered_json;

enum class Backend { OPENAI, CORVEL };
enum class LogLevel { DEBUG, INFO, WARNING, ERROR };

inline constexpr std::array<LogLevel, 4> LOG_LEVELS = {LogLevel::DEBUG, LogLevel::INFO,
                                                       LogLevel::WARNING, LogLevel::ERROR};

std::string_view to_string(Backend backend);
std::string_view to_string(LogLevel level);
std::optional<Backend> parse_backend(std::string_view text);
std::optional<LogLevel> parse_log_level(std::string_view text);

// "OpenAI API" / "Corvel"; any other value shows its own text.
std::string get_display_name(std::string_view backend_value);

inline constexpr std::string_view DEFAULT_CORVEL_URL = "http://127.0.0.1:8002";

struct OpenAIConfig {
    std::string base_url;
    std::string model;
    std::string api_key;

    static OpenAIConfig from_dict(const Json& data);
    Json to_dict() const;
};

struct VorlaConfig {
    std::string base_url{DEFAULT_CORVEL_URL};
    std::string api_key;
    std::string default_app;
    std::string llm_chat;

    static VorlaConfig from_dict(const Json& data);
    Json to_dict() const;
};

struct ConfigModel {
    Backend backend = Backend::CORVEL;
    OpenAIConfig openai;
    VorlaConfig corvel;
    LogLevel log_level = LogLevel::DEBUG;
    std::string locale;

    // Reads a record field by field. A missing or unknown `backend` reads as
    // openai (unlike a new record); throws std::invalid_argument when `data`,
    // `openai` or `corvel` is not an object, which callers treat as an
    // unreadable file.
    static ConfigModel from_dict(const Json& data);
    Json to_dict() const;
};

// The file format: 4-space indent, UTF-8 written as is, no trailing newline.
std::string dump_config_json(const Json& data);

}  // namespace tavik::config
