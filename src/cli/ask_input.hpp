#pragma once

// What `ask` sends: the words of the command line and what was piped in.

#include <cstddef>
#include <optional>
#include <string>

#include "cli/commands.hpp"

namespace tavik::cli {

// Piped input beyond this is cut: a log of any length must not become a
// request of any length.
inline constexpr std::size_t PIPED_INPUT_LIMIT = 256 * 1024;
inline constexpr std::string_view TRUNCATION_NOTE = "[input truncated after 256 KiB]";

// Everything readable from `fd` up to `limit` bytes (cut back to a whole
// character), with the truncation note on a line of its own when there was
// more.
std::string read_piped_input(int fd, std::size_t limit = PIPED_INPUT_LIMIT);

// The words joined with blanks, then the input after a blank line in a
// fence longer than any run of backticks in it; the input alone without
// words. Nothing when neither holds more than blanks.
std::optional<std::string> compose_question(const Args& words, const std::string& input);

}  // namespace tavik::cli
