// The agent list of the tool-service centre (TOML): any text either parses
// or is refused with std::invalid_argument, and every agent it yields can be
// written out as metadata.

#include <stdexcept>
#include <string_view>

#include "deployment/app_config.hpp"
#include "fuzz_input.hpp"

namespace deployment = tavik::deployment;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto& app : deployment::parse_app_configs(text)) {
            deployment::AppMetadata metadata;
            metadata.id = app.name;
            metadata.name = app.name;
            metadata.description = app.description;
            metadata.app_type = app.app_type;
            metadata.history_len = app.history_len;
            metadata.mcp_service = app.mcp_path;
            metadata.hashes = app.hashes;
            metadata.links = app.links;
            metadata.first_questions = app.first_questions;
            metadata.permission = app.permission;
            tavik::fuzz::check(app.first_questions.size() <= deployment::MAX_FIRST_QUESTIONS,
                               "more first questions kept than allowed");
            (void)deployment::metadata_yaml(metadata);
        }
    } catch (const std::invalid_argument&) {
        // Not TOML, or an entry that is not a table: the run reports it.
    }
    return 0;
}
