/*
 * Reads the tool-service configurations, one "config.json" per subdirectory, and turns them into
 * the template documents for the agent service. load_all_configs parses each file through
 * McpConfig::from_json, which copies the server settings as they stand. They are put in order
 * later, when tool_service_template passes them to normalise_server_settings, and template_text
 * gives the final text. Loading is lenient: a broken file is logged and left out, while a missing
 * directory is an error.
 */
#include "deployment/mcp_config.hpp"
#include "deployment/host_paths.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "log/manager.hpp"
#include "sys/files.hpp"
#include "sys/text.hpp"

namespace tavik::deployment {

namespace fs = std::filesystem;

namespace {

// Used both when a server gives no timeout and when the one it gives cannot be read as a whole
// number.
constexpr long long DEFAULT_TIMEOUT = 60;

log::Logger mcp_config_logger() {
    return log::get_logger("tavik.deployment.mcp_config");
}

// A value that is not a string counts as missing, so "name": 5 gives the fallback. An empty string
// is kept.
std::string text_or(const OrderedJson& document, const char* key, const std::string& fallback) {
    auto it = document.find(key);
    if (it != document.end() && it->is_string())
        return it->get<std::string>();
    return fallback;
}

// Judges by emptiness, not by meaning: 0, "", [], {} and null are false, but the string "false" is
// true because it has characters in it.
bool truth_value(const OrderedJson& value) {
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() != 0.0;
    if (value.is_string())
        return !value.get_ref<const std::string&>().empty();
    return !value.empty();  // arrays and objects
}

// Accepts the loose forms a hand-written file may hold: true becomes 1, 30.9 becomes 30 and " 45 "
// becomes 45. "45s", null, arrays and objects give none.
std::optional<long long> to_integer(const OrderedJson& value) {
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // Asked before is_number_integer, which is true for unsigned numbers as well; there, a value
    // above the long long range would wrap around instead of giving none.
    if (value.is_number_unsigned()) {
        auto number = value.get<unsigned long long>();
        if (number > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(number);
    }
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float())
        return whole_part(value.get<double>());
    if (value.is_string())
        return parse_whole_number(value.get<std::string>());
    return std::nullopt;
}

}  // namespace

std::optional<long long> whole_part(double number) {
    number = std::trunc(number);
    // Written as a negated range so that NaN, which fails every comparison, is refused too. The
    // upper bound is exclusive because 2^63 itself is one more than a long long can hold.
    if (!(number >= -0x1p63 && number < 0x1p63))
        return std::nullopt;
    return static_cast<long long>(number);
}

std::optional<long long> parse_whole_number(std::string_view text) {
    text = sys::trim(text);
    // from_chars takes a minus sign but no plus sign, so "+45" would fail without this.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long long number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Requiring `end` to be the end of the text refuses trailing characters: "1.5" stops at the
    // dot and gives none. A number too large for long long comes back as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

McpConfig McpConfig::from_json(const OrderedJson& document, const std::string& directory_name) {
    if (!document.is_object())
        throw std::invalid_argument("config.json is not a JSON object");
    McpConfig config;
    config.name = text_or(document, "name", directory_name);
    config.description = text_or(document, "description", directory_name);
    config.overview = text_or(document, "overview", directory_name);
    config.mcp_type = text_or(document, "mcpType", "sse");
    config.author = text_or(document, "author", "Orvane");
    auto servers = document.find("mcpServers");
    // A missing, empty or mistyped "mcpServers" falls through to the older form. If that is absent
    // too, the configuration is still returned, with no servers.
    if (servers != document.end() && servers->is_object() && !servers->empty()) {
        for (const auto& [key, settings] : servers->items()) {
            // Settings that are not an object become an empty one, so the server keeps its entry
            // and later gets the defaults.
            config.mcp_servers.emplace_back(
                key, settings.is_object() ? settings : OrderedJson::object());
        }
    } else if (auto single = document.find("config");
               single != document.end() && single->is_object()) {
        // The older form: one server under the directory's name.
        config.mcp_servers.emplace_back(directory_name, *single);
    }
    return config;
}

std::vector<std::pair<std::string, McpConfig>> McpConfigLoader::load_all_configs() const {
    std::error_code error;
    if (!fs::is_directory(directory_, error))
        throw ConfigError("配置目录不存在: " + directory_.string());
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(directory_)) {
        if (entry.is_directory())
            entries.push_back(entry.path());
    }
    // Directory listings come in no particular order; name order makes runs
    // repeatable.
    std::sort(entries.begin(), entries.end());
    std::vector<std::pair<std::string, McpConfig>> configs;
    for (const auto& directory : entries) {
        fs::path file = directory / "config.json";
        // A subdirectory without the file is passed over silently, as it need not be a tool
        // service.
        if (!fs::exists(file, error))
            continue;
        std::string name = directory.filename().string();
        // Each file has its own try, so one that cannot be read or parsed costs only its own
        // entry.
        try {
            configs.emplace_back(
                name, McpConfig::from_json(OrderedJson::parse(read_host_file(file)), name));
        } catch (const std::exception& e) {
            mcp_config_logger()->error("加载 MCP 配置失败 {}: {}", file.string(), e.what());
        }
    }
    if (configs.empty())
        mcp_config_logger()->warn("未找到任何 MCP 配置: {}", directory_.string());
    return configs;
}

OrderedJson normalise_server_settings(const OrderedJson& settings) {
    OrderedJson out = {{"env", OrderedJson::object()},
                       {"autoApprove", OrderedJson::array()},
                       {"autoInstall", true},
                       {"timeout", DEFAULT_TIMEOUT},
                       {"url", ""},
                       {"disabled", false},
                       {"description", ""},
                       {"headers", OrderedJson::object()}};
    // The given values replace the defaults, and keys unknown here are carried over. This can also
    // put a null or a wrong type over a default, which is why the checks below come after it.
    for (const auto& [key, value] : settings.items()) {
        out[key] = value;
    }
    // The older spelling wins when both are present, and it is removed so that the result holds
    // one key for the setting.
    if (auto it = out.find("auto_install"); it != out.end()) {
        out["autoInstall"] = truth_value(*it);
        out.erase("auto_install");
    }
    if (!out["autoApprove"].is_array())
        out["autoApprove"] = OrderedJson::array();
    for (const char* key : {"env", "headers"}) {
        if (!out[key].is_object())
            out[key] = OrderedJson::object();
    }
    out["autoInstall"] = truth_value(out["autoInstall"]);
    // "timeout": "30" becomes 30, while null or "soon" becomes 60.
    out["timeout"] = to_integer(out["timeout"]).value_or(DEFAULT_TIMEOUT);
    return out;
}

OrderedJson tool_service_template(const McpConfig& config, const std::string& server_key,
                                  const OrderedJson& settings, const std::string& author) {
    OrderedJson servers = OrderedJson::object();
    servers[server_key] = normalise_server_settings(settings);
    // The author comes from the caller, not from config.author. The keys are written in the order
    // given here, since OrderedJson keeps insertion order.
    return OrderedJson{{"mcpServers", std::move(servers)}, {"name", config.name},
                       {"overview", config.overview},      {"description", config.description},
                       {"mcpType", config.mcp_type},       {"author", author}};
}

std::string template_text(const OrderedJson& document) {
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw and no template would be written.
    return document.dump(4, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tavik::deployment
