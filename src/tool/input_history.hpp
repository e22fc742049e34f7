#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::tool {

// $XDG_STATE_HOME/tavik-assistant/history, ~/.local/state/tavik-assistant/history
// when XDG_STATE_HOME is unset or not absolute; empty when no home directory
// is known.
std::filesystem::path default_history_file();

// The lines submitted in the input line, oldest first, kept in a private file
// across runs. Each change re-reads the file under a lock before writing it
// whole, so two assistants running at once keep each other's lines.
class InputHistory {
  public:
    static constexpr std::size_t MAX_ENTRIES = 1000;
    // Longer lines (a pasted log, say) are used once and not kept.
    static constexpr std::size_t MAX_ENTRY_BYTES = 64 * 1024;

    // Loads `file`; a missing file is an empty history, and a corrupt,
    // oversized or unreadable one, or a symbolic link, is ignored with one
    // warning in the log. An empty path keeps the history in memory only.
    explicit InputHistory(std::filesystem::path file);

    // Records a submitted line. A line that starts with a blank is kept out
    // (as the shells' ignorespace), and so is a repeat of the newest entry
    // and a line that is not text (invalid UTF-8, a NUL). A failure to save
    // is logged once, not for every line; the line stays in memory for this
    // run, and nothing is ever written through a link.
    void add(std::string_view line);

    const std::deque<std::string>& entries() const { return entries_; }

  private:
    // Logs `message` unless a failure was logged since the last good save.
    void report_failure(const std::string& message);

    std::filesystem::path file_;
    std::deque<std::string> entries_;
    bool failure_reported_ = false;
};

// Up and Down through the history for one input line. The text typed before
// the first Up is the draft and the prefix that older entries must start
// with; walking down past the newest entry gives the draft back.
class HistoryCursor {
  public:
    explicit HistoryCursor(const InputHistory& history) : history_(history) {}

    // The next older entry starting with the prefix, absent when none is
    // left (the input keeps what it shows). `current` is the input's text:
    // when the user edited what was recalled, the walk starts again from it.
    std::optional<std::string> older(std::string_view current);
    // The next newer matching entry, or the draft past the newest one;
    // absent when no walk is under way.
    std::optional<std::string> newer(std::string_view current);
    // Leaves the walk (Escape), giving the draft back; absent when no walk
    // is under way.
    std::optional<std::string> leave();
    // Forgets the walk, e.g. after a submission.
    void reset();

    bool walking() const { return position_.has_value(); }
    // Whether `current` is the entry the walk shows, unedited: the next Up or
    // Down goes on walking rather than moving inside a multi-line text.
    bool showing(std::string_view current) const { return position_ && current == shown_; }

  private:
    const InputHistory& history_;
    std::string draft_;
    std::string shown_;
    // Index into the history's entries of the entry shown.
    std::optional<std::size_t> position_;
};

}  // namespace tavik::tool
