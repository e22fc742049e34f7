/*
 * Cuts a failing command's standard error to size by whole lines and replaces secrets in text
 * bound for the model. Both cutters work on the offsets from line_starts, so they agree on what a
 * line is, and text that fits comes back whole. Redaction is a separate last step: the caller
 * builds the prompt around the cut text, then passes all of it through without_secrets.
 */
#include "tool/command_processor_errors.hpp"

#include <vector>

#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "sys/text.hpp"

namespace tavik::tool {
namespace {

// Where each line of `text` starts; a final line break starts none.
std::vector<std::size_t> line_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    // "a\nb\n" gives 0 and 2: after the final break `at` equals the size and the loop ends. Empty
    // text gives no starts.
    for (std::size_t at = 0; at < text.size();) {
        starts.push_back(at);
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return starts;
}

std::string left_out_line(std::size_t count) {
    return _("[{count} lines of standard error left out]", {{"count", count}});
}

}  // namespace

LineTail last_lines(std::string_view text, std::size_t count) {
    const auto starts = line_starts(text);
    if (starts.size() <= count)
        return {std::string(text), 0};
    // With 250 lines and a count of 200, 50 are left out and starts[50] opens the kept part.
    const std::size_t left_out = starts.size() - count;
    return {std::string(text.substr(starts[left_out])), left_out};
}

std::string first_and_last_lines(std::string_view text, std::size_t head, std::size_t tail) {
    const auto starts = line_starts(text);
    if (starts.size() <= head + tail)
        return std::string(text);
    // With 250 lines, a head of 100 and a tail of 100, the tail starts at index 150 and 150 - 100
    // = 50 lines are reported as left out.
    const std::size_t tail_from = starts.size() - tail;
    std::string bounded(text.substr(0, starts[head]));
    if (!bounded.empty() && bounded.back() != '\n')
        bounded += '\n';
    bounded += left_out_line(tail_from - head) + "\n";
    bounded += text.substr(starts[tail_from]);
    return bounded;
}

std::string shown_standard_error(std::string_view text) {
    // Trimming serves only this test; text that is shown keeps its white space.
    if (sys::trim(text).empty())
        return {};
    LineTail tail = last_lines(text, SHOWN_STDERR_LINES);
    if (tail.left_out == 0)
        return std::move(tail.text);
    return left_out_line(tail.left_out) + "\n" + tail.text;
}

std::string standard_error_for_model(std::string_view text) {
    return first_and_last_lines(text, MODEL_STDERR_HEAD_LINES, MODEL_STDERR_TAIL_LINES);
}

std::string without_secrets(std::string text) {
    // The call in the condition does the replacing, so it has to stay even if the logging goes.
    if (const std::size_t values = log::redact_in_place(text); values > 0) {
        log::get_logger("tavik.tool.command_processor")
            ->info("Redacted {} values from the text sent to the model", values);
    }
    return text;
}

}  // namespace tavik::tool
