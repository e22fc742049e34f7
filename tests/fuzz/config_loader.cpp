// The configuration loader must take any file a user or an editor leaves
// behind: arbitrary bytes in the file load (as defaults when unusable), any
// JSON document reads through from_dict or fails with an exception, and what
// is saved reads back as what was saved.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "config/manager.hpp"
#include "config/model.hpp"
#include "fuzz_input.hpp"

using tavik::fuzz::check;
namespace config = tavik::config;
namespace fs = std::filesystem;

namespace {

const config::ConfigPaths& paths() {
    static const config::ConfigPaths p = [] {
        fs::path root =
            fs::temp_directory_path() / ("tavik-fuzz-config-" + std::to_string(getpid()));
        fs::create_directories(root / "home");
        return config::ConfigPaths::under(root / "etc", root / "home");
    }();
    return p;
}

// Whatever from_dict accepts saves as JSON that reads back the same.
void check_round_trip(const config::ConfigModel& model) {
    auto saved = nlohmann::json::parse(config::dump_config_json(model.to_dict()));
    auto again = config::ConfigModel::from_dict(saved);
    auto once_more = config::ConfigModel::from_dict(
        nlohmann::json::parse(config::dump_config_json(again.to_dict())));
    check(again.to_dict() == once_more.to_dict(), "a saved configuration reads back otherwise");
}

void from_json(const nlohmann::json& json) {
    try {
        check_round_trip(config::ConfigModel::from_dict(json));
    } catch (const std::invalid_argument&) {
        // Not an object: the loader falls back to the defaults.
    }
}

void from_file(std::string_view bytes) {
    fs::create_directories(paths().user_dir);
    {
        std::ofstream out(paths().user_path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto manager = config::ConfigManager::open_existing(paths());
    check_round_trip(manager.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The bytes as JSON text, and (to reach odd values the text seldom
    // spells) as CBOR.
    auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (!json.is_discarded())
        from_json(json);
    // The CBOR reader throws on some sizes even when asked not to; the
    // program never reads CBOR, so such an input only has no JSON here.
    try {
        auto binary = nlohmann::json::from_cbor(bytes, true, false);
        if (!binary.is_discarded())
            from_json(binary);
    } catch (const nlohmann::json::exception&) {
    }
    from_file(bytes);
    return 0;
}
