#pragma once

// A full input history (InputHistory::MAX_ENTRIES entries) for the recall
// benchmarks: shell lines of typical length, every tenth a three-line
// question, and the oldest with a prefix no other entry has.

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/support.hpp"
#include "tool/input_history.hpp"

namespace tavik::bench {

inline constexpr std::size_t FULL_HISTORY = tool::InputHistory::MAX_ENTRIES;
inline constexpr const char* OLDEST_PREFIX = "zz-only";

// Entry `i`, 0 the oldest.
inline std::string history_entry(std::size_t i) {
    const std::string n = std::to_string(i);
    if (i == 0)
        return std::string(OLDEST_PREFIX) + "-the-oldest starts like this";
    if (i % 10 == 0)
        return "why does service " + n + " restart every night?\nthe journal shows nothing\n" +
               "since the update";
    return "systemctl status app-" + n + ".service --no-pager | grep -E 'Active|Main PID'";
}

// A text on the first row of entry `i` that no other entry's first row has.
inline std::string history_mark(std::size_t i) {
    const std::string n = std::to_string(i);
    if (i == 0)
        return std::string(OLDEST_PREFIX) + "-the-oldest";
    return i % 10 == 0 ? "service " + n + " restart" : "app-" + n + ".service";
}

// The history file as the input writes it.
inline void write_full_history(const std::filesystem::path& file) {
    std::string text;
    for (std::size_t i = 0; i < FULL_HISTORY; ++i) {
        for (char c : history_entry(i))
            text += c == '\n' ? std::string("\\n") : std::string(1, c);
        text += '\n';
    }
    testing::write_text(file, text);
}

}  // namespace tavik::bench
