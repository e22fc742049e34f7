#include "backend/vorla/stream.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <boost/algorithm/string/case_conv.hpp>

#include "backend/vorla/mcp_helpers.hpp"
#include "sys/text.hpp"
#include "sys/utf8.hpp"

namespace tavik::vorla {

namespace {

constexpr std::string_view DATA_PREFIX = "data: ";
constexpr std::string_view HEARTBEAT_PAYLOAD = R"({"event": "heartbeat"})";
// Shared by the steps that have neither an id nor a name.
constexpr std::string_view ANONYMOUS_STEP_KEY = "__anonymous_step__";
constexpr std::size_t TEXT_PREVIEW_CHARS = 100;

VorlaStreamEvent literal_event(std::string_view type, std::string_view key = {},
                               std::string_view value = {}) {
    VorlaStreamEvent event{std::string(type)};
    if (!key.empty())
        event.data[std::string(key)] = value;
    return event;
}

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
    std::size_t end = 0;
    for (std::size_t chars = 0; chars < limit; ++chars)
        end += sys::decode_utf8_at(text, end).length;
    return text.substr(0, end) + "...";
}

// An integer as it is, a fractional number cut toward zero.
std::string whole_number(const Json& value) {
    if (value.is_number_integer())
        return value.dump();
    double cut = std::trunc(value.get<double>());
    return fmt::format("{:.0f}", cut == 0 ? 0.0 : cut);
}

// Three decimals without trailing zeros: 1.5, 2, 12.346, 0.
std::string seconds_text(double seconds) {
    std::string text = fmt::format("{:.3f}", seconds);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text == "-0" ? "0" : text;
}

std::string step_key(const std::string& step_id, const std::string& name) {
    if (!step_id.empty())
        return step_id;
    return name.empty() ? std::string(ANONYMOUS_STEP_KEY) : name;
}

bool is_error_status(const VorlaStreamEvent& event) {
    return event.get_step_status() == "error" || event.get_executor_status() == "error";
}

std::string step_message(const VorlaStreamEvent& event, const std::string& name) {
    namespace T = MCPMessageTemplates;
    const std::string& type = event.event_type;
    const Json& content = event.get_content();
    if (type == MCPEventTypes::STEP_WAITING_FOR_START) {
        return T::waiting_start_message(
            name,
            MCPRiskLevels::get_risk_display(string_member(content, "risk").value_or("unknown")),
            string_member(content, "reason").value_or("需要用户确认是否执行此工具"));
    }
    if (type == MCPEventTypes::STEP_WAITING_FOR_PARAM)
        return T::waiting_param_message(name,
                                        string_member(content, "message").value_or("需要补充参数"));
    if (type == MCPEventTypes::STEP_INIT)
        return T::init_message(name);
    if (type == MCPEventTypes::STEP_INPUT)
        return T::input_message(name);
    std::string message = type == MCPEventTypes::STEP_OUTPUT   ? T::output_message(name)
                          : type == MCPEventTypes::STEP_CANCEL ? T::cancel_message(name)
                                                               : T::error_message(name);
    if (auto display = format_metadata(event.get_metadata()))
        return append_statistics(message, *display);
    return message;
}

}  // namespace

std::optional<std::string> format_metadata(const Json& metadata) {
    if (!metadata.is_object() || metadata.empty())
        return std::nullopt;
    std::string display;
    auto add = [&](std::string part) {
        if (!display.empty())
            display += ' ';
        display += part;
    };
    if (auto it = metadata.find("inputTokens"); it != metadata.end() && it->is_number())
        add("↑" + whole_number(*it));
    if (auto it = metadata.find("outputTokens"); it != metadata.end() && it->is_number())
        add("↓" + whole_number(*it));
    if (auto it = metadata.find("timeCost"); it != metadata.end() && it->is_number())
        add(seconds_text(it->get<double>()) + "s");
    if (display.empty())
        return std::nullopt;
    return display;
}

std::string append_statistics(std::string_view message, std::string_view display) {
    std::string_view body = message;
    while (!body.empty() && body.back() == '\n')
        body.remove_suffix(1);
    if (body.empty())
        body = message;
    std::string out(body);
    out += "  [ ";
    out += display;
    out += " ]";
    if (!message.empty() && message.back() == '\n')
        out += '\n';
    return out;
}

std::optional<std::string> statistics_chunk(const VorlaStreamEvent& event) {
    if (event.event_type != "executor.stop" ||
        boost::algorithm::to_upper_copy(event.get_step_name()) != "FINAL") {
        return std::nullopt;
    }
    auto display = format_metadata(event.get_metadata());
    if (!display)
        return std::nullopt;
    return std::string(LLM_STATS_PREFIX) + *display;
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
    Json data = Json::parse(payload, nullptr, false);
    // A service that cuts a multi-byte character in two should not cost the
    // whole event: retry with the broken bytes replaced.
    if (data.is_discarded() && sys::find_invalid_utf8(payload))
        data = Json::parse(sys::to_valid_utf8(payload), nullptr, false);
    if (data.is_discarded() || !data.is_object()) {
        logger_->warn("无法解析事件数据: {}",
                      preview(sys::to_valid_utf8(payload), TEXT_PREVIEW_CHARS));
        return std::nullopt;
    }
    std::string type = string_member(data, "event").value_or("unknown");
    return VorlaStreamEvent{std::move(type), std::move(data)};
}

std::optional<std::string> VorlaStreamProcessor::step_status_text(const VorlaStreamEvent& event) {
    if (!event.is_mcp_step_event())
        return std::nullopt;
    std::string step_id = event.get_step_id();
    // Step names and messages are the service's text, shown as they come:
    // they may quote a request, token and all.
    if (is_error_status(event)) {
        std::string name =
            log::redacted(string_member(event.get_flow_info(), "stepName").value_or("未知工具"));
        return progress_form(MCPEventTypes::STEP_ERROR, name, step_id,
                             MCPMessageTemplates::error_message(name));
    }
    std::string name = log::redacted(event.get_step_name());
    std::string message = log::redacted(step_message(event, name));
    bool tracked_always = event.event_type == MCPEventTypes::STEP_WAITING_FOR_START ||
                          event.event_type == MCPEventTypes::STEP_WAITING_FOR_PARAM;
    if (!tracked_always && step_id.empty())
        return message;
    return progress_form(event.event_type, name, step_id, std::move(message));
}

std::string VorlaStreamProcessor::progress_form(std::string_view event_type,
                                                const std::string& name, const std::string& step_id,
                                                std::string message) {
    std::string key = step_key(step_id, name);
    bool known = tracking_.contains(key);
    bool final = MCPEventTypes::is_final_state_event(event_type);
    if (!final)
        tracking_[key] = TrackedStep{message, step_id, name};
    std::optional<std::string_view> id;
    if (!step_id.empty())
        id = step_id;
    std::string tagged = create_mcp_tag(name, id, known) + message;
    if (known && final)
        tracking_.erase(key);
    return tagged;
}

std::optional<TextAddEvent> VorlaStreamProcessor::append_fast_text(TextEventReader& reader,
                                                                   std::string_view line,
                                                                   std::string& text) {
    line = sys::trim(line);
    if (!line.starts_with(DATA_PREFIX))
        return std::nullopt;
    return reader.append(line.substr(DATA_PREFIX.size()), text);
}

boost::asio::awaitable<void> VorlaStreamProcessor::write_pending(
    std::string& pending, runtime::StreamWriter<std::string>& out) {
    if (pending.empty())
        co_return;
    std::string text = std::exchange(pending, std::string());
    co_await out.write(std::move(text));
}

boost::asio::awaitable<void> VorlaStreamProcessor::process(runtime::http::LineStream& lines,
                                                           runtime::StreamWriter<std::string>& out,
                                                           const Hooks& hooks) {
    std::size_t count = 0;
    bool has_content = false;
    std::string conversation_id;
    auto announce = [&](std::string_view id) {
        // The hook sees each new id once, not once per event.
        if (id.empty() || id == conversation_id)
            return;
        conversation_id = id;
        if (hooks.on_conversation_id)
            hooks.on_conversation_id(conversation_id);
    };
    // The text of the text events at hand, passed on as one chunk before
    // waiting for more lines and before any other event.
    std::string pending;
    TextEventReader text_reader;
    for (;;) {
        auto line = lines.try_next_view();
        if (!line) {
            co_await write_pending(pending, out);
            const bool more = co_await lines.fill();
            if (!more)
                break;
            continue;
        }
        // Every other line of an event stream is the blank one between events.
        if (line->empty())
            continue;
        // Most events of a long answer are text: read without a JSON document.
        if (auto text_event = append_fast_text(text_reader, *line, pending)) {
            ++count;
            // Checked first: the logger's own call also asks its backtrace.
            if (logger_->should_log(spdlog::level::info))
                logger_->info("收到第 {} 个事件: {}", count, "text.add");
            announce(text_event->conversation_id);
            if (text_event->text_bytes == 0) {
                logger_->info("事件 {} 未产生输出", "text.add");
            } else {
                has_content = true;
                if (logger_->should_log(spdlog::level::debug)) {
                    const std::string added =
                        pending.substr(pending.size() - text_event->text_bytes);
                    logger_->debug("回答文本: {}", preview(added, TEXT_PREVIEW_CHARS));
                }
            }
            continue;
        }
        auto event = parse_line(*line);
        if (!event)
            continue;
        co_await write_pending(pending, out);
        ++count;
        logger_->info("收到第 {} 个事件: {}", count, event->event_type);
        announce(event->get_conversation_id());
        const std::string& type = event->event_type;
        if (type == "done")
            break;
        if (type == "error") {
            logger_->error("后端服务错误: {}",
                           string_member(event->data, "error").value_or("Unknown error"));
            co_await out.write(std::string(SERVICE_ERROR_TEXT));
            has_content = true;
            break;
        }
        if (type == "sensitive") {
            logger_->warn(
                "检测到敏感内容: {}",
                string_member(event->data, "message").value_or("Sensitive content detected"));
            co_await out.write(std::string(SENSITIVE_CONTENT_TEXT));
            has_content = true;
            break;
        }
        bool yielded = false;
        if (auto status = step_status_text(*event)) {
            co_await out.write(std::move(*status));
            yielded = true;
        }
        if (hooks.mcp_handler != nullptr) {
            if (type == MCPEventTypes::STEP_WAITING_FOR_START)
                co_await hooks.mcp_handler->handle_waiting_for_start(*event);
            else if (type == MCPEventTypes::STEP_WAITING_FOR_PARAM)
                co_await hooks.mcp_handler->handle_waiting_for_param(*event);
        }
        if (auto stats = statistics_chunk(*event)) {
            co_await out.write(std::move(*stats));
            yielded = true;
        }
        if (!event->is_mcp_step_event()) {
            if (auto text = event->get_text_content(); text && !text->empty()) {
                if (logger_->should_log(spdlog::level::debug))
                    logger_->debug("回答文本: {}", preview(*text, TEXT_PREVIEW_CHARS));
                co_await out.write(std::move(*text));
                yielded = true;
            }
        }
        if (!yielded)
            logger_->info("事件 {} 未产生输出", type);
        has_content = has_content || yielded;
    }
    co_await write_pending(pending, out);
    logger_->info("事件流结束: 共 {} 个事件, 有内容: {}", count, has_content);
    if (!has_content) {
        logger_->warn("服务未返回任何内容 (事件数: {})", count);
        co_await out.write(std::string(NO_CONTENT_TEXT));
    }
}

}  // namespace tavik::vorla
