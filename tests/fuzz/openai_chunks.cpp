// The chat-completions event decoder: a line is ignored, text, the end, or
// a stream error; nothing else may come out of it. Whatever the scanner of
// the common chunk shape reads, the full JSON parse must read the same.

#include <cstdlib>

#include "backend/chat_chunks.hpp"
#include "backend/endpoint_error.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    tavik::backend::ChunkLineReader reader;
    tavik::backend::ChunkScanner scanner;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        try {
            (void)reader.read(line);
        } catch (const tavik::backend::EndpointStreamError&) {
        }
        if (auto quick = scanner.text(line)) {
            try {
                if (tavik::backend::parse_chunk_text(line) != *quick)
                    std::abort();
            } catch (const tavik::backend::EndpointStreamError&) {
                std::abort();
            }
        }
    }
    return 0;
}
