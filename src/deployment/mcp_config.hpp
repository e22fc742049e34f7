#pragma once

// Tool-service configurations as the tool-service centre ships them, and the
// templates the agent service reads from its data directory.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::deployment {

using OrderedJson = nlohmann::ordered_json;

// A problem in the centre's configuration that stops agent initialisation;
// its message is shown.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct McpConfig {
    std::string name;
    std::string description;
    std::string overview;
    // Server key -> server settings, in file order; normally one entry.
    std::vector<std::pair<std::string, OrderedJson>> mcp_servers;
    std::string mcp_type = "sse";
    std::string author = "Orvane";

    // From one "config.json"; names default to `directory_name`. Throws
    // std::invalid_argument when the document is not an object.
    static McpConfig from_json(const OrderedJson& document, const std::string& directory_name);
};

class McpConfigLoader {
  public:
    explicit McpConfigLoader(std::filesystem::path directory) : directory_(std::move(directory)) {}

    // (subdirectory name, configuration) for every readable "config.json",
    // in name order. Throws ConfigError when the directory is missing.
    std::vector<std::pair<std::string, McpConfig>> load_all_configs() const;

  private:
    std::filesystem::path directory_;
};

// A whole decimal number with optional blanks around it.
std::optional<long long> parse_whole_number(std::string_view text);

// `number` cut toward zero; none when no long long holds it (infinities,
// NaN, and magnitudes from 2^63 up).
std::optional<long long> whole_part(double number);

// The server settings with every default filled in and the values made sound.
OrderedJson normalise_server_settings(const OrderedJson& settings);

// The template of one tool service: `server_key` with its normalised settings.
OrderedJson tool_service_template(const McpConfig& config, const std::string& server_key,
                                  const OrderedJson& settings, const std::string& author);

// As the file holds it: 4-space indent, non-ASCII characters as they are.
std::string template_text(const OrderedJson& document);

}  // namespace tavik::deployment
