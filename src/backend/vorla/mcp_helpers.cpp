/*
 * Writes and recognises the text by which tool steps show up inside an answer. Messages are put
 * together from emoji and translated fragments, and the same fragments form the indicators that
 * is_mcp_message and is_final_mcp_message search for, so wording and recognition change together.
 * Tags carry a step id and a tool name within the text: create_mcp_tag writes them, and
 * extract_mcp_tag reads them back and cuts them out. Fragments follow the current language, so a
 * message made before a language switch may no longer match the indicators.
 */
#include "backend/vorla/mcp_helpers.hpp"

#include <algorithm>

#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "i18n/manager.hpp"

namespace tavik::vorla {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// An empty list matches nothing, while an empty needle would match any content.
template <class List>
bool contains_any(std::string_view content, const List& needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](const auto& n) { return contains(content, n); });
}

// "|" and "]" delimit the parts of a tag, so inside a value they are swapped for their full-width
// forms, which the parser does not treat as delimiters. The swap is not undone on reading: a tool
// named "a]" comes back with the full-width bracket.
std::string clean_tag_value(std::string_view value) {
    std::string out(value);
    boost::algorithm::replace_all(out, "|", "\uFF5C");
    boost::algorithm::replace_all(out, "]", "\uFF3D");
    return out;
}

// One tag found in a text: where it stands and what it says.
struct TagMatch {
    // Byte offsets of the whole tag, prefix and closing bracket included; end is one past the
    // bracket, so neighbouring text can be cut without adjustment.
    size_t begin = 0;
    size_t end = 0;
    MCPTagInfo info;
};

// A value is one or more characters other than "|" and "]".
size_t value_end(std::string_view text, size_t from) {
    // Gives text.size() when no delimiter follows, which callers must check before looking at that
    // position. Going byte by byte is fine for UTF-8, where the bytes of a multi-byte character
    // never equal an ASCII delimiter.
    size_t i = from;
    while (i < text.size() && text[i] != '|' && text[i] != ']')
        ++i;
    return i;
}

// Reads either prefix, name, "]" or prefix, id, "|", name, "]". With prefix "P", "P42|grep]" at 0
// has its first value at 1 to 3 and its second at 4 to 8, giving id "42", tool "grep" and end 9.
std::optional<TagMatch> match_at(std::string_view text, size_t pos, std::string_view prefix) {
    size_t first = pos + prefix.size();
    size_t first_end = value_end(text, first);
    // An empty value or a text that stops before a delimiter is no tag, so an incomplete tag stays
    // in the text as it is.
    if (first_end == first || first_end >= text.size())
        return std::nullopt;
    TagMatch match{pos, 0, {std::string(text.substr(first, first_end - first)), std::nullopt}};
    // With a single value only identifier is set and tool_name stays empty; extract_mcp_tag fills
    // it in.
    if (text[first_end] == ']') {
        match.end = first_end + 1;
        return match;
    }
    size_t second = first_end + 1;
    size_t second_end = value_end(text, second);
    // The second value must end in "]", so a third part, as in "P1|a|b]", makes the whole thing no
    // tag.
    if (second_end == second || second_end >= text.size() || text[second_end] != ']') {
        return std::nullopt;
    }
    match.info.tool_name = std::string(text.substr(second, second_end - second));
    match.end = second_end + 1;
    return match;
}

std::vector<TagMatch> find_tags(std::string_view text, std::string_view prefix) {
    std::vector<TagMatch> matches;
    size_t pos = text.find(prefix);
    while (pos != std::string_view::npos) {
        if (auto match = match_at(text, pos, prefix)) {
            matches.push_back(*match);
            // Going on behind the match keeps matches in order and free of overlap, which the
            // cutting in extract_mcp_tag relies on.
            pos = text.find(prefix, match->end);
        } else {
            // Moves on by one byte only, so a complete tag that begins within the failed one is
            // still found.
            pos = text.find(prefix, pos + 1);
        }
    }
    return matches;
}

std::string with_emoji(std::string_view emoji, const std::string& text) {
    return std::string(emoji) + " " + text;
}

std::string tool_line(std::string_view emoji, std::string_view name, const std::string& status) {
    return "\n" + with_emoji(emoji, MCPTextFragments::tool_word()) + " `" + std::string(name) +
           "` " + status + "\n";
}

// The name block of the two waiting messages.
std::string waiting_message(std::string_view emoji, const std::string& headline,
                            std::string_view name, std::string_view after_name,
                            std::string_view explanation) {
    // after_name follows the closing backtick directly, so the caller supplies any space before
    // it.
    return "\n" + with_emoji(emoji, headline) + "\n\n" +
           with_emoji(MCPEmojis::INIT, MCPTextFragments::tool_word()) + _("名称") + ": `" +
           std::string(name) + "`" + std::string(after_name) + "\n\n" +
           with_emoji(MCPEmojis::THOUGHT, _("说明")) + ": " + std::string(explanation) + "\n";
}

}  // namespace

bool MCPEventTypes::is_step_event(std::string_view event) {
    return std::find(ALL_STEP_EVENTS.begin(), ALL_STEP_EVENTS.end(), event) !=
           ALL_STEP_EVENTS.end();
}

bool MCPEventTypes::is_final_state_event(std::string_view event) {
    return std::find(FINAL_STATE_EVENTS.begin(), FINAL_STATE_EVENTS.end(), event) !=
           FINAL_STATE_EVENTS.end();
}

// Levels are compared exactly, so an empty level or one in another letter case is shown as unknown
// risk.
std::string MCPRiskLevels::get_risk_display(std::string_view level) {
    if (level == LOW)
        return "\U0001F7E2 " + _("低风险");
    if (level == MEDIUM)
        return "\U0001F7E1 " + _("中等风险");
    if (level == HIGH)
        return "\U0001F534 " + _("高风险");
    return "\u26AA " + _("未知风险");
}

// These fragments are functions and not constants so that each call translates into the language
// set at that moment.
std::string MCPTextFragments::init_tool() {
    return _("正在初始化工具");
}
std::string MCPTextFragments::tool_word() {
    return _("工具");
}
std::string MCPTextFragments::executing() {
    return _("正在执行...");
}
std::string MCPTextFragments::completed() {
    return _("执行完成");
}
std::string MCPTextFragments::cancelled() {
    return _("已取消");
}
std::string MCPTextFragments::failed() {
    return _("执行失败");
}
std::string MCPTextFragments::waiting_confirm() {
    return _("**等待用户确认执行工具**");
}
std::string MCPTextFragments::waiting_param() {
    return _("**等待用户输入参数**");
}

namespace MCPMessageTemplates {
using namespace MCPTextFragments;

// An indicator must stay a literal part of the message it stands for, since recognition is a plain
// substring search. init_message and the waiting messages embed theirs, and tool_line starts with
// the same emoji and tool word as the matching indicator.
std::string init_indicator() {
    return with_emoji(MCPEmojis::INIT, init_tool());
}
std::string input_indicator() {
    return with_emoji(MCPEmojis::INPUT, tool_word());
}
// Just the status words without an emoji, so a step can also be recognised by its status alone;
// the same goes for completed, cancelled and failed.
std::string executing_indicator() {
    return executing();
}
std::string output_indicator() {
    return with_emoji(MCPEmojis::OUTPUT, tool_word());
}
std::string completed_indicator() {
    return completed();
}
std::string cancel_indicator() {
    return with_emoji(MCPEmojis::CANCEL, tool_word());
}
std::string cancelled_indicator() {
    return cancelled();
}
std::string error_indicator() {
    return with_emoji(MCPEmojis::ERROR, tool_word());
}
std::string failed_indicator() {
    return failed();
}
std::string waiting_start_indicator() {
    return with_emoji(MCPEmojis::WAITING_START, waiting_confirm());
}
std::string waiting_param_indicator() {
    return with_emoji(MCPEmojis::WAITING_PARAM, waiting_param());
}

std::string init_message(std::string_view name) {
    return "\n" + init_indicator() + ": `" + std::string(name) + "`\n";
}
std::string input_message(std::string_view name) {
    return tool_line(MCPEmojis::INPUT, name, executing());
}
std::string output_message(std::string_view name) {
    return tool_line(MCPEmojis::OUTPUT, name, completed());
}
std::string cancel_message(std::string_view name) {
    return tool_line(MCPEmojis::CANCEL, name, cancelled());
}
std::string error_message(std::string_view name) {
    return tool_line(MCPEmojis::ERROR, name, failed());
}

// The leading space sets the risk text apart from the tool name; the parameter message has no risk
// and passes an empty text instead.
std::string waiting_start_message(std::string_view name, std::string_view risk_info,
                                  std::string_view reason) {
    return waiting_message(MCPEmojis::WAITING_START, waiting_confirm(), name,
                           " " + std::string(risk_info), reason);
}

std::string waiting_param_message(std::string_view name, std::string_view message) {
    return waiting_message(MCPEmojis::WAITING_PARAM, waiting_param(), name, "", message);
}

}  // namespace MCPMessageTemplates

// A new kind of message needs its indicator here to be recognised, and also in final_indicators if
// it ends a step.
std::vector<std::string> MCPIndicators::all_indicators() {
    using namespace MCPMessageTemplates;
    return {init_indicator(),          input_indicator(),         executing_indicator(),
            waiting_start_indicator(), waiting_param_indicator(), output_indicator(),
            completed_indicator(),     cancel_indicator(),        cancelled_indicator(),
            error_indicator(),         failed_indicator()};
}

// The part of all_indicators that marks a step as over: output, cancel and error with their status
// words. Init, input, executing and the two waiting states are left out because more is to follow.
std::vector<std::string> MCPIndicators::final_indicators() {
    using namespace MCPMessageTemplates;
    return {output_indicator(),    completed_indicator(), cancel_indicator(),
            cancelled_indicator(), error_indicator(),     failed_indicator()};
}

std::string create_mcp_tag(std::string_view tool_name, std::optional<std::string_view> step_id,
                           bool is_replace) {
    std::string tag(is_replace ? MCPTags::REPLACE_PREFIX : MCPTags::MCP_PREFIX);
    // An empty step id is treated like none, because match_at rejects an empty value and the tag
    // could not be read back.
    if (step_id && !step_id->empty())
        tag += clean_tag_value(*step_id) + "|";
    tag += clean_tag_value(tool_name);
    tag += MCPTags::TAG_SUFFIX;
    return tag;
}

// Takes the details from the first tag but removes every tag of the same kind. With prefix "P", "x
// P7|grep] y P8|ls]" gives id "7", tool "grep" and the text "x  y".
std::pair<std::optional<MCPTagInfo>, std::string> extract_mcp_tag(std::string_view content) {
    // Replace tags are looked for first and win when both kinds occur; tags of the other kind then
    // stay in the text.
    for (std::string_view prefix : {MCPTags::REPLACE_PREFIX, MCPTags::MCP_PREFIX}) {
        auto matches = find_tags(content, prefix);
        if (matches.empty())
            continue;
        MCPTagInfo info = matches.front().info;
        // A tag without a step id holds just the tool name, which then serves as both identifier
        // and name.
        if (!info.tool_name)
            info.tool_name = info.identifier;
        std::string cleaned;
        size_t pos = 0;
        for (const auto& m : matches) {
            cleaned.append(content.substr(pos, m.begin - pos));
            pos = m.end;
        }
        cleaned.append(content.substr(pos));
        // Trims the ends only, so spaces on both sides of a removed tag remain. Content without a
        // tag is returned untouched, outer whitespace included.
        boost::algorithm::trim(cleaned);
        return {info, cleaned};
    }
    return {std::nullopt, std::string(content)};
}

namespace {

// Every piece of an answer is checked: the indicators are translated once
// per language, not once per piece.
const std::vector<std::string>& indicators_in_current_language() {
    static std::string language;
    static std::vector<std::string> indicators;
    std::string current = i18n::get_locale();
    // The locale is compared on each call, so the list is rebuilt on first use and after a
    // language switch.
    if (indicators.empty() || current != language) {
        // Replaces the contents behind references handed out earlier, so callers should use the
        // result at once and not keep it.
        indicators = MCPIndicators::all_indicators();
        language = std::move(current);
    }
    return indicators;
}

}  // namespace

// The prefixes do not depend on the language and are tried first; the indicator list is consulted
// only when neither is found.
bool is_mcp_message(std::string_view content) {
    return contains(content, MCPTags::MCP_PREFIX) || contains(content, MCPTags::REPLACE_PREFIX) ||
           contains_any(content, indicators_in_current_language());
}

// Goes by wording alone: a tag by itself is not final, and content holding both a waiting and a
// final text counts as final.
bool is_final_mcp_message(std::string_view content) {
    return contains_any(content, MCPIndicators::final_indicators());
}

std::string format_error_message(std::string_view error_text) {
    return std::string(MCPEmojis::ERROR) + " " + std::string(error_text);
}

// status is both the key for the emoji and the word shown, so "completed" for grep gives the
// output emoji, the tool word and "`grep` completed". A status outside the table, such as a
// translated one, is shown without an emoji.
std::string format_tool_message(std::string_view tool_name, std::string_view status,
                                bool use_emoji) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> STATUS_EMOJIS = {{
        {"init", MCPEmojis::INIT},
        {"executing", MCPEmojis::INPUT},
        {"completed", MCPEmojis::OUTPUT},
        {"cancelled", MCPEmojis::CANCEL},
        {"failed", MCPEmojis::ERROR},
    }};
    std::string text =
        MCPTextFragments::tool_word() + " `" + std::string(tool_name) + "` " + std::string(status);
    for (const auto& [word, emoji] : STATUS_EMOJIS) {
        if (use_emoji && word == status)
            return with_emoji(emoji, text);
    }
    return text;
}

}  // namespace tavik::vorla
