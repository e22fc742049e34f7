// The chat-completions event decoder: a line is ignored, text, the end, or
// a stream error; nothing else may come out of it.

#include "backend/chat_chunks.hpp"
#include "backend/endpoint_error.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        try {
            (void)tavik::backend::read_chunk_line(line);
        } catch (const tavik::backend::EndpointStreamError&) {
        }
    }
    return 0;
}
