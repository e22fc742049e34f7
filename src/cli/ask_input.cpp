/*
 * Gathers piped text and joins it with the typed words into one question. Reading yields a bounded
 * string, cut between characters when it is too long; composing then tells blank parts from real
 * ones and fences the input only when words stand before it. The two steps share no state.
 */
#include "cli/ask_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sys/text.hpp"

namespace tavik::cli {
namespace {

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t longest_backtick_run(const std::string& text) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace

std::string read_piped_input(int fd, std::size_t limit) {
    std::string input;
    // One byte past the limit tells whether there was more.
    input.resize(limit + 1);
    std::size_t size = 0;
    while (size < input.size()) {
        const ssize_t got = ::read(fd, input.data() + size, input.size() - size);
        // An interrupted read is tried again; end of input or another error stops the loop and
        // keeps what has arrived.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    input.resize(size);
    if (size <= limit)
        return input;
    // The byte after the cut starts a character unless it continues one.
    std::size_t cut = limit;
    // With a limit of 10 and a two-byte character at bytes 9 and 10, byte 10 is a continuation, so
    // the cut moves to 9 and drops the whole character.
    while (cut > 0 && is_continuation_byte(input[cut]))
        --cut;
    input.resize(cut);
    if (!input.empty() && input.back() != '\n')
        input += '\n';
    input += TRUNCATION_NOTE;
    return input;
}

std::optional<std::string> compose_question(const Args& words, const std::string& input) {
    std::string question;
    for (const auto& word : words) {
        if (!question.empty())
            question += ' ';
        question += word;
    }
    const bool has_words = !sys::trim(question).empty();
    const bool has_input = !sys::trim(input).empty();
    if (!has_input)
        return has_words ? std::optional(question) : std::nullopt;
    if (!has_words)
        return input;
    // A run of three backticks in the input gives a fence of four; with none, the minimum of three
    // holds.
    const std::string fence(std::max<std::size_t>(3, longest_backtick_run(input) + 1), '`');
    question += "\n\n" + fence + "\n" + input;
    // `back()` needs a non-empty input, which the blank check above ensures. The closing fence
    // must start its own line.
    if (input.back() != '\n')
        question += '\n';
    question += fence;
    return question;
}

}  // namespace tavik::cli
