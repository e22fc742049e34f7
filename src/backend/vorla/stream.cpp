#include "backend/vorla/stream.hpp"

#include <utility>

#include <boost/algorithm/string/case_conv.hpp>

#include "backend/vorla/mcp_helpers.hpp"
#include "log/manager.hpp"
#include "sys/text.hpp"
#include "sys/utf8.hpp"

namespace tavik::vorla {

namespace {

constexpr std::string_view HEARTBEAT_PAYLOAD = R"({"event": "heartbeat"})";
constexpr std::size_t TEXT_PREVIEW_CHARS = 100;

// An empty `key` leaves the event's data as constructed, which suits markers that carry no
// details.
VorlaStreamEvent literal_event(std::string_view type, std::string_view key = {},
                               std::string_view value = {}) {
    VorlaStreamEvent event{std::string(type)};
    if (!key.empty())
        event.data[std::string(key)] = value;
    return event;
}

// Fixed payloads matched byte for byte. The bracketed markers are not valid JSON, so they must be
// tried before the parser, which would drop them. A heartbeat spaced differently misses this
// shortcut but still parses to the same event type.
std::optional<VorlaStreamEvent> literal_payload(std::string_view payload) {
    if (payload == "[DONE]")
        return literal_event("done");
    if (payload == "[ERROR]")
        return literal_event("error", "error", "Backend error occurred");
    if (payload == "[SENSITIVE]")
        return literal_event("sensitive", "message", "Content contains sensitive information");
    if (payload == HEARTBEAT_PAYLOAD)
        return literal_event("heartbeat");
    return std::nullopt;
}

// The first `limit` characters (not bytes) of a UTF-8 text, "..." when cut.
std::string preview(const std::string& text, std::size_t limit) {
    if (sys::count_code_points(text) <= limit)
        return text;
    // `end` is a byte offset moved one whole character per turn. The count above guarantees more
    // than `limit` characters, so the walk stays inside the text. Callers holding raw bytes pass
    // them through `to_valid_utf8` first.
    std::size_t end = 0;
    for (std::size_t chars = 0; chars < limit; ++chars)
        end += sys::decode_utf8_at(text, end).length;
    return text.substr(0, end) + "...";
}

bool is_error_status(const VorlaStreamEvent& event) {
    return event.get_step_status() == "error" || event.get_executor_status() == "error";
}

backend::StepState state_of(std::string_view type) {
    using backend::StepState;
    if (type == MCPEventTypes::STEP_INIT)
        return StepState::starting;
    if (type == MCPEventTypes::STEP_INPUT)
        return StepState::running;
    if (type == MCPEventTypes::STEP_OUTPUT)
        return StepState::completed;
    if (type == MCPEventTypes::STEP_CANCEL)
        return StepState::cancelled;
    if (type == MCPEventTypes::STEP_ERROR)
        return StepState::failed;
    return StepState::waiting;
}

bool is_waiting(std::string_view type) {
    return type == MCPEventTypes::STEP_WAITING_FOR_START ||
           type == MCPEventTypes::STEP_WAITING_FOR_PARAM;
}

// The line a status keeps in the progress display: its step id, or its
// tool's name when it has no id. A step without a name, and a plain status
// of a step without an id, has none and is shown with the plain output.
std::string line_of(const std::string& step_id, const std::string& name, bool has_line) {
    if (!has_line || name.empty())
        return {};
    return step_id.empty() ? name : step_id;
}

}  // namespace

backend::Usage usage_of(const Json& metadata) {
    backend::Usage usage;
    if (!metadata.is_object())
        return usage;
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = metadata.find(key);
        if (it == metadata.end() || !it->is_number())
            return std::nullopt;
        return it->get<double>();
    };
    usage.input_tokens = number("inputTokens");
    usage.output_tokens = number("outputTokens");
    usage.seconds = number("timeCost");
    return usage;
}

std::optional<backend::AnswerStatistics> answer_statistics(const VorlaStreamEvent& event) {
    if (event.event_type != "executor.stop" ||
        boost::algorithm::to_upper_copy(event.get_step_name()) != "FINAL") {
        return std::nullopt;
    }
    backend::AnswerStatistics statistics{usage_of(event.get_metadata())};
    if (statistics.usage.empty())
        return std::nullopt;
    return statistics;
}

std::optional<backend::ToolStepStatus> step_status(const VorlaStreamEvent& event) {
    if (!event.is_mcp_step_event())
        return std::nullopt;
    const std::string step_id = event.get_step_id();
    backend::ToolStepStatus status;
    if (is_error_status(event)) {
        // Step names are the service's text: they may quote a request, token and all.
        status.tool_name =
            log::redacted(string_member(event.get_flow_info(), "stepName").value_or("未知工具"));
        status.state = backend::StepState::failed;
        status.line = line_of(step_id, status.tool_name, true);
        return status;
    }
    status.tool_name = log::redacted(event.get_step_name());
    status.state = state_of(event.event_type);
    if (MCPEventTypes::is_final_state_event(event.event_type))
        status.usage = usage_of(event.get_metadata());
    status.line =
        line_of(step_id, status.tool_name, !step_id.empty() || is_waiting(event.event_type));
    return status;
}

// Every text in what a waiting step asks, at any depth, redacted: the
// confirmation and parameter widgets show the reason, the messages and the
// fields' descriptions as the service wrote them.
void redact_texts(Json& value) {
    if (value.is_string()) {
        value = log::redacted(value.get_ref<const std::string&>());
        return;
    }
    if (value.is_structured()) {
        for (auto& item : value)
            redact_texts(item);
    }
}

std::optional<backend::WaitingForUser> waiting_request(const VorlaStreamEvent& event) {
    if (!is_waiting(event.event_type))
        return std::nullopt;
    backend::WaitingForUser request;
    request.kind = event.event_type == MCPEventTypes::STEP_WAITING_FOR_START
                       ? backend::WaitingForUser::Kind::confirmation
                       : backend::WaitingForUser::Kind::parameters;
    request.tool_name = log::redacted(event.get_step_name());
    request.conversation_id = event.get_conversation_id();
    request.content = event.get_content();
    redact_texts(request.content);
    return request;
}

VorlaStreamProcessor::VorlaStreamProcessor()
    : logger_(log::get_logger("tavik.backend.vorla.stream")) {}

std::optional<VorlaStreamEvent> VorlaStreamProcessor::parse_line(std::string_view line) const {
    line = sys::trim(line);
    if (line.empty())
        return std::nullopt;
    if (!line.starts_with(DATA_PREFIX)) {
        logger_->warn("跳过非数据行: {}", preview(sys::to_valid_utf8(line), TEXT_PREVIEW_CHARS));
        return std::nullopt;
    }
    std::string_view payload = line.substr(DATA_PREFIX.size());
    if (auto literal = literal_payload(payload))
        return literal;
    // The `false` turns off exceptions: malformed input comes back as a discarded value, tested
    // below.
    Json data = Json::parse(payload, nullptr, false);
    // A service that cuts a multi-byte character in two should not cost the
    // whole event: retry with the broken bytes replaced.
    if (data.is_discarded() && sys::find_invalid_utf8(payload))
        data = Json::parse(sys::to_valid_utf8(payload), nullptr, false);
    // Valid JSON that is not an object, such as a number or an array, is dropped too, because the
    // members are looked up by name.
    if (data.is_discarded() || !data.is_object()) {
        logger_->warn("无法解析事件数据: {}",
                      preview(sys::to_valid_utf8(payload), TEXT_PREVIEW_CHARS));
        return std::nullopt;
    }
    // The type is taken out before `data` is moved into the event.
    std::string type = string_member(data, "event").value_or("unknown");
    return VorlaStreamEvent{std::move(type), std::move(data)};
}

namespace {

// Answer text and the fixed texts of the service's failures.
backend::AnswerEvent text_event(std::string text) {
    return backend::AnswerText{std::move(text)};
}

// What the events of one stream have told so far, and the reading of its
// text events. That reading is a plain loop and not part of the coroutine:
// a coroutine keeps its locals in its frame, and the text events of a long
// answer are too many to spend loads and stores of the frame on each.
class Decoding {
  public:
    Decoding(const log::Logger& logger, const VorlaStreamProcessor::Hooks& hooks)
        : logger_(logger), hooks_(hooks) {}

    // Reads the blank lines and text events at hand, their text into
    // `pending`; gives the first other line, or nothing once no line is at
    // hand.
    std::optional<std::string_view> read_text_events(runtime::http::LineStream& lines);

    // Hands a new conversation id to the hook. `known_layout`: the id is
    // that of a text event read with the text reader's known layout.
    void announce(std::string_view id, bool known_layout) {
        if (known_layout && layout_announced_)
            return;
        layout_announced_ = known_layout;
        announce_if_new(id);
    }

    std::size_t count = 0;
    bool has_content = false;
    // The text of the text events at hand, passed on as one event before
    // waiting for more lines and before any other event.
    TextBuffer pending;

  private:
    void announce_if_new(std::string_view id);

    const log::Logger& logger_;
    const VorlaStreamProcessor::Hooks& hooks_;
    std::string conversation_id_;
    // Whether the last id announced was that of the text reader's known
    // layout: a text event read with that layout names it again, and is
    // not compared once per event. Every other event's id clears it, and
    // the reader only learns a new layout from an event read in full.
    bool layout_announced_ = false;
    TextEventReader reader_;
};

void Decoding::announce_if_new(std::string_view id) {
    // The hook sees each new id once, not once per event.
    if (id.empty() || id == conversation_id_)
        return;
    conversation_id_ = id;
    if (hooks_.on_conversation_id)
        hooks_.on_conversation_id(conversation_id_);
}

std::optional<std::string_view> Decoding::read_text_events(runtime::http::LineStream& lines) {
    // Locals stay in registers through the loop; the lines at hand are read
    // without a pause, so the log level is asked once for all of them.
    std::size_t events = count;
    bool any_text = has_content;
    const bool log_events = logger_->should_log(spdlog::level::info);
    const bool log_text = logger_->should_log(spdlog::level::debug);
    std::optional<std::string_view> line;
    while ((line = lines.try_next_view())) {
        // Every other line of an event stream is the blank one between events.
        if (line->empty())
            continue;
        // Most events of a long answer are text: read without a JSON document.
        auto event = reader_.append_line(*line, pending);
        if (!event)
            break;
        ++events;
        if (log_events)
            logger_->info("收到第 {} 个事件: {}", events, "text.add");
        announce(event->conversation_id, event->known_layout);
        if (event->text_bytes == 0) {
            logger_->info("事件 {} 未产生输出", "text.add");
        } else {
            any_text = true;
            if (log_text) {
                const std::string added(pending.view().substr(pending.size() - event->text_bytes));
                logger_->debug("回答文本: {}", preview(added, TEXT_PREVIEW_CHARS));
            }
        }
    }
    count = events;
    has_content = any_text;
    return line;
}

}  // namespace

boost::asio::awaitable<void> VorlaStreamProcessor::process(runtime::http::LineStream& lines,
                                                           backend::AnswerWriter& out,
                                                           const Hooks& hooks) const {
    Decoding decoding(logger_, hooks);
    auto write_pending = [&]() -> boost::asio::awaitable<void> {
        if (decoding.pending.empty())
            co_return;
        backend::AnswerEvent text = text_event(decoding.pending.take());
        co_await out.write(std::move(text));
    };
    for (;;) {
        auto line = decoding.read_text_events(lines);
        if (!line) {
            co_await write_pending();
            const bool more = co_await lines.fill();
            if (!more)
                break;
            continue;
        }
        auto event = parse_line(*line);
        if (!event)
            continue;
        co_await write_pending();
        ++decoding.count;
        logger_->info("收到第 {} 个事件: {}", decoding.count, event->event_type);
        decoding.announce(event->get_conversation_id(), false);
        const std::string& type = event->event_type;
        if (type == "done")
            break;
        if (type == "error") {
            logger_->error("后端服务错误: {}",
                           string_member(event->data, "error").value_or("Unknown error"));
            backend::AnswerEvent text = text_event(std::string(SERVICE_ERROR_TEXT));
            co_await out.write(std::move(text));
            decoding.has_content = true;
            break;
        }
        if (type == "sensitive") {
            logger_->warn(
                "检测到敏感内容: {}",
                string_member(event->data, "message").value_or("Sensitive content detected"));
            backend::AnswerEvent text = text_event(std::string(SENSITIVE_CONTENT_TEXT));
            co_await out.write(std::move(text));
            decoding.has_content = true;
            break;
        }
        bool yielded = false;
        if (auto status = step_status(*event)) {
            backend::AnswerEvent step = std::move(*status);
            co_await out.write(std::move(step));
            yielded = true;
        }
        // The waiting step's request goes out as the next event: the answer
        // goes on, and the user's answer is sent once the stream has ended.
        if (auto request = waiting_request(*event)) {
            backend::AnswerEvent waiting = std::move(*request);
            co_await out.write(std::move(waiting));
        }
        if (auto statistics = answer_statistics(*event)) {
            backend::AnswerEvent figures = *statistics;
            co_await out.write(std::move(figures));
            yielded = true;
        }
        if (!event->is_mcp_step_event()) {
            if (auto text = event->get_text_content(); text && !text->empty()) {
                if (logger_->should_log(spdlog::level::debug))
                    logger_->debug("回答文本: {}", preview(*text, TEXT_PREVIEW_CHARS));
                backend::AnswerEvent answer = text_event(std::move(*text));
                co_await out.write(std::move(answer));
                yielded = true;
            }
        }
        if (!yielded)
            logger_->info("事件 {} 未产生输出", type);
        decoding.has_content = decoding.has_content || yielded;
    }
    co_await write_pending();
    logger_->info("事件流结束: 共 {} 个事件, 有内容: {}", decoding.count, decoding.has_content);
    if (!decoding.has_content) {
        logger_->warn("服务未返回任何内容 (事件数: {})", decoding.count);
        backend::AnswerEvent text = text_event(std::string(NO_CONTENT_TEXT));
        co_await out.write(std::move(text));
    }
}

}  // namespace tavik::vorla
