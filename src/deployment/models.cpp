/*
 * Checks the deployment's settings and keeps the log that the screen shows. The validation comes
 * in two stages: validate looks at the values alone, and the two connectivity calls ask the
 * services themselves through APIValidator. Log lines pass through add_log, which shortens each
 * one, turns its terminal colours into markup, balances the tags and then drops old lines in
 * batches. The balancing matters because script output may open colours it does not close, or
 * reset colours it did not set.
 */
#include "deployment/models.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "i18n/manager.hpp"
#include "sys/text.hpp"
#include "sys/utf8.hpp"
#include "tool/validators.hpp"

namespace tavik::deployment {

namespace {

bool blank(std::string_view text) {
    return sys::trim(text).empty();
}

std::vector<std::string> llm_errors(const LLMConfig& llm) {
    if (blank(llm.endpoint))
        return {_("LLM API 端点不能为空")};
    return {};
}

// The embedding model is optional, so all three fields blank is fine. Once any is filled in, the
// endpoint is required: a key alone gives the error, an endpoint alone does not.
std::vector<std::string> embedding_errors(const EmbeddingConfig& embedding) {
    bool any = !blank(embedding.endpoint) || !blank(embedding.api_key) || !blank(embedding.model);
    if (any && blank(embedding.endpoint))
        return {_("Embedding API 端点不能为空")};
    return {};
}

std::vector<std::string> number_errors(const LLMConfig& llm) {
    std::vector<std::string> errors;
    if (llm.max_tokens <= 0)
        errors.push_back(_("LLM max_tokens 必须大于 0"));
    // Negating the range check also catches NaN, which would slip past a test for too low or too
    // high.
    if (!(llm.temperature >= MIN_TEMPERATURE && llm.temperature <= MAX_TEMPERATURE)) {
        errors.push_back(_("LLM temperature 必须在 {min} 到 {max} 之间",
                           {{"min", fmt::format("{:.1f}", MIN_TEMPERATURE)},
                            {"max", fmt::format("{:.1f}", MAX_TEMPERATURE)}}));
    }
    if (llm.request_timeout <= 0)
        errors.push_back(_("LLM 请求超时时间必须大于 0"));
    return errors;
}

struct ColourCode {
    std::string_view sequence;
    std::string_view markup;
};

// Applied in this order; the red code has no "0;" form here on purpose, so
// that sequence stays as the script wrote it.
constexpr std::array<ColourCode, 8> COLOUR_CODES{{
    {"\x1b[34m", "[blue]"},
    {"\x1b[32m", "[green]"},
    {"\x1b[31m", "[red]"},
    {"\x1b[33m", "[yellow]"},
    {"\x1b[0;32m", "[green]"},
    {"\x1b[0;33m", "[yellow]"},
    {"\x1b[0;34m", "[blue]"},
    {"\x1b[0m", "[/]"},
}};

// The colours that COLOUR_CODES can produce. Any other tag, such as "[dim]", is plain text to the
// balancing below.
constexpr std::array<std::string_view, 4> COLOURS{"blue", "green", "red", "yellow"};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement is not itself searched again.
    // `from` must not be empty, or it would match at every step without end.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The colour named by an opening tag "[blue]" or a closing tag "[/blue]"
// starting at `text`, else empty; `closing` says which kind to look for.
std::string_view colour_tag(std::string_view text, bool closing) {
    std::string_view prefix = closing ? "[/" : "[";
    if (!text.starts_with(prefix))
        return {};
    text.remove_prefix(prefix.size());
    // The bracket has to follow the name directly, so "[blue]" is a tag but "[blue bold]" is not.
    for (std::string_view colour : COLOURS) {
        if (text.starts_with(colour) && text.substr(colour.size()).starts_with(']'))
            return colour;
    }
    return {};
}

}  // namespace

std::string_view to_string(AgentInitStatus status) {
    switch (status) {
        case AgentInitStatus::SUCCESS:
            return "success";
        case AgentInitStatus::SKIPPED:
            return "skipped";
        case AgentInitStatus::FAILED:
            return "failed";
    }
    // Reached for a value outside the enumerators, which a cast can produce; it counts as a
    // failure.
    return "failed";
}

// A blank model name still needs an identifier, so it gets a fixed one. Surrounding blanks are
// removed, so " m1 " and "m1" give the same identifier.
std::string chat_model_id(const LLMConfig& llm) {
    std::string_view name = sys::trim(llm.model);
    return name.empty() ? "default-llm" : std::string(name);
}

std::string embedding_model_id(const EmbeddingConfig& embedding) {
    std::string_view name = sys::trim(embedding.model);
    return name.empty() ? "default-embedding" : std::string(name);
}

std::pair<bool, std::vector<std::string>> DeploymentConfig::validate() const {
    std::vector<std::string> errors = llm_errors(llm);
    // All the groups are gathered, so the user sees every problem at once, in this order after the
    // endpoint error.
    for (auto group : {embedding_errors(embedding), number_errors(llm)}) {
        errors.insert(errors.end(), group.begin(), group.end());
    }
    // Braces evaluate from left to right, so empty() is read before the list is moved away.
    return {errors.empty(), std::move(errors)};
}

boost::asio::awaitable<ConnectivityResult> DeploymentConfig::validate_llm_connectivity() const {
    if (blank(llm.endpoint))
        co_return ConnectivityResult{false, _("LLM API 端点不能为空"), nullptr};
    tool::APIValidator validator;
    auto result = co_await validator.validate_llm_config(llm.endpoint, llm.api_key, llm.model,
                                                         std::chrono::seconds(llm.request_timeout));
    // The details stay null unless the validator returned some information, so readers have to
    // allow for null.
    ConnectivityResult out{result.valid, result.message, nullptr};
    if (result.info) {
        out.details = {{"supports_function_call", result.info->supports_function_call},
                       {"detected_function_call_type", result.info->detected_function_call_type}};
    }
    co_return out;
}

// Not const, unlike the chat model's check, because a successful probe stores the detected type in
// this configuration.
boost::asio::awaitable<ConnectivityResult> DeploymentConfig::validate_embedding_connectivity() {
    if (blank(embedding.endpoint))
        co_return ConnectivityResult{false, _("Embedding API 端点不能为空"), nullptr};
    tool::APIValidator validator;
    // The embedding settings bring no time-out of their own here; the chat model's request_timeout
    // serves both.
    auto result = co_await validator.validate_embedding_config(
        embedding.endpoint, embedding.api_key, embedding.model,
        std::chrono::seconds(llm.request_timeout));
    ConnectivityResult out{result.valid, result.message, nullptr};
    if (result.info) {
        out.details = {{"type", result.info->type}, {"dimension", result.info->dimension}};
        // Only these two types are taken over. With a failed check or another type, embedding.type
        // keeps its former value.
        if (result.valid && (result.info->type == "openai" || result.info->type == "mindie"))
            embedding.type = result.info->type;
    }
    co_return out;
}

namespace {

// Dropped together, so each line costs the front of the log nothing much.
constexpr std::size_t LOG_DROP_BATCH = 1000;

// `text` cut to at most `limit` bytes at a character boundary, marked "…".
std::string_view shortened(std::string_view text, std::size_t limit, bool& cut) {
    cut = text.size() > limit;
    if (!cut)
        return text;
    std::size_t end = 0;
    while (end < text.size()) {
        // An invalid byte has length 0 and is counted as 1, without which the loop would stand
        // still on it.
        const std::size_t length = std::max<std::size_t>(sys::utf8_sequence_length(text, end), 1);
        // With a limit of 4, "日本" (3 bytes each) is cut after 3, since the second character would
        // end at 6.
        if (end + length > limit)
            break;
        end += length;
    }
    return text.substr(0, end);
}

}  // namespace

void DeploymentState::add_log(std::string_view message) {
    bool cut = false;
    // Shortening comes before the conversion, so a colour whose closing code was cut off is still
    // closed by the balancing. The limit applies to the raw message, and the stored line may be
    // somewhat longer.
    std::string line = convert_log_message(shortened(message, MAX_LOG_LINE_BYTES, cut));
    if (cut)
        line += "…";
    // Compared in its stored form, so a message repeated directly after itself is kept once. The
    // same text after a different line is added again.
    if (!output_log.empty() && output_log.back() == line)
        return;
    output_log.push_back(std::move(line));
    // Once lines have been dropped, the front entry is the note about them. It is not a log line,
    // so it is left out of the count and of the erased range.
    const std::size_t marker = dropped_lines > 0 ? 1 : 0;
    const std::size_t kept = output_log.size() - marker;
    if (kept <= MAX_LOG_LINES + LOG_DROP_BATCH)
        return;
    // The first drop comes when 1001 lines too many have gathered, and it removes all 1001,
    // leaving exactly MAX_LOG_LINES.
    const std::size_t drop = kept - MAX_LOG_LINES;
    output_log.erase(output_log.begin() + static_cast<long>(marker),
                     output_log.begin() + static_cast<long>(marker + drop));
    dropped_lines += drop;
    // The count is the total dropped so far, not just this batch. `marker` was set before the
    // total grew, so the first drop inserts the note and later ones overwrite it.
    std::string note =
        "[dim]" + _("（已省略较早的 {count} 行日志）", {{"count", dropped_lines}}) + "[/dim]";
    if (marker)
        output_log.front() = std::move(note);
    else
        output_log.insert(output_log.begin(), std::move(note));
}

void DeploymentState::reset() {
    current_step = 0;
    current_step_name.clear();
    is_running = false;
    is_completed = false;
    is_failed = false;
    error_message.clear();
    clear_log();
}

// "\x1b[32mok\x1b[0m" becomes "[green]ok[/]". Sequences not in the table stay in the text.
std::string ansi_colours_to_markup(std::string_view text) {
    std::string out(text);
    for (const auto& code : COLOUR_CODES) {
        replace_all(out, code.sequence, code.markup);
    }
    return out;
}

namespace {

// One pass from left to right that keeps a closing tag only if it has something to close and ends
// whatever is still open. "[red]a[/blue]b" gives "[red]ab[/]".
std::string balance_once(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::vector<std::string_view> open;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::string_view rest = text.substr(pos);
        if (rest.starts_with("[/]")) {
            // A general close ends the latest open colour. With nothing open it is dropped, though
            // its three characters are still skipped.
            if (!open.empty()) {
                open.pop_back();
                out += "[/]";
            }
            pos += 3;
        } else if (auto colour = colour_tag(rest, true); !colour.empty()) {
            // The latest open entry of that colour, not necessarily the top.
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (*it == colour) {
                    // A reverse iterator's base lies one element further on, so stepping once
                    // before taking it gives the forward iterator to this same entry.
                    open.erase(std::next(it).base());
                    out.append(rest.substr(0, colour.size() + 3));
                    break;
                }
            }
            // Skipped whether or not a match was found, so an unmatched closing tag vanishes. The
            // 3 stands for "[/" and "]": "[/blue]" has 4 + 3 characters.
            pos += colour.size() + 3;
        } else if (auto colour = colour_tag(rest, false); !colour.empty()) {
            open.push_back(colour);
            out.append(rest.substr(0, colour.size() + 2));
            pos += colour.size() + 2;
        } else {
            out += text[pos++];
        }
    }
    // The general form closes the latest open colour whichever it is, so the number of open
    // entries is all that counts here.
    for (std::size_t i = 0; i < open.size(); ++i) {
        out += "[/]";
    }
    return out;
}

}  // namespace

std::string balance_colour_tags(std::string_view text) {
    // A dropped tag can join the text around it into a new one ("[/[/]]"
    // leaves "[/]"), so balance again until nothing changes. Every pass
    // that changes the text drops a tag, so this ends.
    std::string out = balance_once(text);
    // The last pass is the one that finds nothing to change, so text that is already balanced is
    // walked twice.
    for (std::string again = balance_once(out); again != out; again = balance_once(out))
        out = std::move(again);
    return out;
}

std::string convert_log_message(std::string_view text) {
    // The codes have to become markup first: a script's stray reset turns into "[/]", and the
    // balancing can then drop it.
    return balance_colour_tags(ansi_colours_to_markup(text));
}

}  // namespace tavik::deployment
