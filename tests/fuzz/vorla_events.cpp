// The agent service's event decoder: every line of a stream read as an
// event, with every accessor, step status, waiting request and statistics
// asked of it. Nothing a server sends may crash or throw out of it.

#include "backend/vorla/stream.hpp"
#include "fuzz_input.hpp"

using tavik::vorla::VorlaStreamProcessor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static VorlaStreamProcessor processor;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // One event per line, as the stream delivers them.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        auto event = processor.parse_line(line);
        if (!event)
            continue;
        (void)event->get_text_content();
        (void)event->get_flow_info();
        (void)event->get_step_name();
        (void)event->get_step_id();
        (void)event->get_step_status();
        (void)event->get_executor_status();
        (void)event->get_conversation_id();
        (void)event->get_content();
        (void)event->is_mcp_step_event();
        (void)tavik::vorla::usage_of(event->get_metadata());
        (void)tavik::vorla::step_status(*event);
        (void)tavik::vorla::waiting_request(*event);
        (void)tavik::vorla::answer_statistics(*event);
    }
    return 0;
}
