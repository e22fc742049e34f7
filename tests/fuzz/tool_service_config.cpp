// A tool service's "config.json" as the centre ships it: any JSON document
// either reads as a configuration or is refused with std::invalid_argument,
// and every server it names turns into a template whose settings are sound.

#include <stdexcept>
#include <string_view>

#include "deployment/mcp_config.hpp"
#include "fuzz_input.hpp"

using tavik::fuzz::check;
namespace deployment = tavik::deployment;

namespace {

void check_settings(const deployment::OrderedJson& settings) {
    auto normal = deployment::normalise_server_settings(settings);
    check(normal.is_object(), "settings are not an object");
    check(normal["env"].is_object() && normal["headers"].is_object(), "env or headers not objects");
    check(normal["autoApprove"].is_array(), "autoApprove is not a list");
    check(normal["autoInstall"].is_boolean(), "autoInstall is not a truth value");
    check(normal["timeout"].is_number_integer(), "timeout is not a whole number");
    check(!normal.contains("auto_install"), "auto_install left in");
    check(deployment::normalise_server_settings(normal) == normal, "normalising twice changes it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = deployment::OrderedJson::parse(text, nullptr, false);
    if (document.is_discarded())
        return 0;
    try {
        auto config = deployment::McpConfig::from_json(document, "service");
        for (const auto& [key, settings] : config.mcp_servers) {
            check_settings(settings);
            auto normal = deployment::normalise_server_settings(settings);
            auto written = deployment::template_text(
                deployment::tool_service_template(config, key, normal, config.author));
            check(deployment::OrderedJson::parse(written, nullptr, false).is_object(),
                  "a template does not read back as JSON");
        }
    } catch (const std::invalid_argument&) {
        // Not an object: the centre's configuration is skipped.
    }
    return 0;
}
