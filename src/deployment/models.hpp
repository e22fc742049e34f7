#pragma once

// The records a local deployment passes around: what the user entered about
// the two models of the new service, the rules those entries must meet, and
// the progress state the engine reports to the screens.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace tavik::deployment {

using Json = nlohmann::json;

// Outcome of agent and tool-service initialisation.
enum class AgentInitStatus { SUCCESS, SKIPPED, FAILED };
std::string_view to_string(AgentInitStatus status);

inline constexpr double MIN_TEMPERATURE = 0.0;
inline constexpr double MAX_TEMPERATURE = 10.0;

// The chat model (with tool calling) the new service will use. Not the
// service's own model record (backend::LLMConfig), into which it is turned
// when the model is registered.
struct LLMConfig {
    std::string endpoint;
    std::string api_key;
    std::string model;
    long long max_tokens = 8192;
    long long ctx_length = 128000;
    double temperature = 0.7;
    long long request_timeout = 300;  // seconds, for the endpoint checks
};

struct EmbeddingConfig {
    std::string type;  // "openai" or "mindie", as the embedding check found it
    std::string endpoint;
    std::string api_key;
    std::string model;
    long long ctx_length = 8192;
};

// Result of an endpoint check: validity, the check's message for the user,
// and its details ("supports_function_call" and "detected_function_call_type"
// for the chat model, "type" and "dimension" for the embedding model; null
// when the check did not get that far).
struct ConnectivityResult {
    bool valid = false;
    std::string message;
    Json details;
};

// The ids under which the models are registered with the new service: the
// model name, or a fixed id when the name is empty.
std::string chat_model_id(const LLMConfig& llm);
std::string embedding_model_id(const EmbeddingConfig& embedding);

struct DeploymentConfig {
    LLMConfig llm;
    EmbeddingConfig embedding;

    // (valid, messages); valid when there are no messages.
    std::pair<bool, std::vector<std::string>> validate() const;

    boost::asio::awaitable<ConnectivityResult> validate_llm_connectivity() const;
    // On success records the kind of embedding server found in embedding.type.
    boost::asio::awaitable<ConnectivityResult> validate_embedding_connectivity();
};

struct DeploymentState {
    int current_step = 0;
    int total_steps = 0;
    std::string current_step_name;
    bool is_running = false;
    bool is_completed = false;
    bool is_failed = false;
    std::string error_message;
    // Oldest first, in console markup. A script may print without end, so
    // the log keeps about the newest MAX_LOG_LINES lines, each of at most
    // MAX_LOG_LINE_BYTES, after a first line that says how many older ones
    // were dropped.
    std::vector<std::string> output_log;
    std::size_t dropped_lines = 0;

    static constexpr std::size_t MAX_LOG_LINES = 10000;
    static constexpr std::size_t MAX_LOG_LINE_BYTES = 4096;

    // Converts `message` (convert_log_message) and appends it, unless it
    // equals the newest line.
    void add_log(std::string_view message);
    void clear_log() {
        output_log.clear();
        dropped_lines = 0;
    }
    // Back to the start of a run; total_steps keeps its value.
    void reset();
};

// Called with the state after each change worth showing.
using ProgressCallback = std::function<void(const DeploymentState&)>;

// The installer scripts' colour escape codes turned into console markup.
std::string ansi_colours_to_markup(std::string_view text);
// Drops closing colour tags with nothing to close and closes colours left
// open, so every log line renders on its own.
std::string balance_colour_tags(std::string_view text);
// Both of the above: how a log line is stored.
std::string convert_log_message(std::string_view text);

}  // namespace tavik::deployment
