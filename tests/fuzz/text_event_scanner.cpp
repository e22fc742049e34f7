// The fast reader of text events against the full JSON parse: whenever the
// fast reader accepts a payload, it must read the text and conversation id
// the full parse reads, and leave the text alone when it declines. Payloads
// are one per line and go through one reader, so the shortcut it takes for
// a payload laid out like the previous one is exercised too.

#include <string>

#include "backend/vorla/stream.hpp"
#include "backend/vorla/text_event_scanner.hpp"
#include "fuzz_input.hpp"

using tavik::fuzz::check;
using tavik::vorla::TextEventReader;
using tavik::vorla::VorlaStreamProcessor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const VorlaStreamProcessor processor;
    TextEventReader reader;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string answer;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view payload = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        const std::size_t before = answer.size();
        auto fast = reader.append(payload, answer);
        if (!fast) {
            check(answer.size() == before, "a declined payload changed the text");
            continue;
        }
        check(fast->text_bytes == answer.size() - before, "text_bytes is not what was added");
        std::string line = "data: ";
        line += payload;
        auto full = processor.parse_line(line);
        check(full && full->event_type == "text.add", "accepted what the full parse rejects");
        check(full->get_text_content().value_or("") == answer.substr(before), "the texts differ");
        check(full->get_conversation_id() == fast->conversation_id, "the conversation ids differ");
    }
    return 0;
}
