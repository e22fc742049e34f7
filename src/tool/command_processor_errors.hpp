#pragma once

// What a failing command wrote to standard error, cut to size twice: the
// user sees its end (where the reason usually is), the model sees its start
// and its end, redacted, since that text leaves the host.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik::tool {

inline constexpr std::size_t SHOWN_STDERR_LINES = 200;
inline constexpr std::size_t MODEL_STDERR_HEAD_LINES = 100;
inline constexpr std::size_t MODEL_STDERR_TAIL_LINES = 100;

// The last `count` lines of `text` and how many lines came before them. A
// final line break does not start another line.
struct LineTail {
    std::string text;
    std::size_t left_out = 0;
};
LineTail last_lines(std::string_view text, std::size_t count);

// `text` when it has at most `head` + `tail` lines; else its first `head`
// and last `tail` lines with one line in between saying how many were left
// out.
std::string first_and_last_lines(std::string_view text, std::size_t head, std::size_t tail);

// Standard error as the user sees it under the failure line: its last
// SHOWN_STDERR_LINES lines, after a line saying how many earlier ones were
// left out; empty when it holds nothing but white space.
std::string shown_standard_error(std::string_view text);

// Standard error as it goes to the model: its first and last lines.
std::string standard_error_for_model(std::string_view text);

// `text` about to leave the host for the model, with every value that looks
// like a secret replaced; the log says how many were, never which.
std::string without_secrets(std::string text);

}  // namespace tavik::tool
