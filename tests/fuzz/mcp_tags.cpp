// Tool-step tags in answer text: extraction takes any content, and a tag
// made for any name and step id reads back as that step.

#include <string>

#include "backend/vorla/mcp_helpers.hpp"
#include "fuzz_input.hpp"

using tavik::fuzz::check;
namespace vorla = tavik::vorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavik::fuzz::FuzzInput input(data, size);
    const bool replace = input.byte() & 1;
    std::string_view content = input.rest();

    auto [info, rest] = vorla::extract_mcp_tag(content);
    if (!info)
        check(rest == content, "content without a tag was changed");
    (void)vorla::is_mcp_message(content);
    (void)vorla::is_final_mcp_message(content);

    // The content also serves as a name and a step id, split at the first NUL.
    std::size_t cut = content.find('\0');
    std::string_view name = content.substr(0, cut);
    std::string_view step_id = cut == std::string_view::npos ? "" : content.substr(cut + 1);
    if (name.empty() || name.find_first_of("[\n") != std::string_view::npos ||
        step_id.find_first_of("[\n") != std::string_view::npos)
        return 0;
    std::string tag = vorla::create_mcp_tag(name, step_id, replace);
    auto [read, after] = vorla::extract_mcp_tag(tag + " done");
    check(read.has_value(), "a made tag is not found");
    check(after == "done", "a made tag leaves text behind");
    return 0;
}
