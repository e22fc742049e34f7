#include "tool/input_history.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "log/manager.hpp"
#include "sys/files.hpp"
#include "sys/paths.hpp"
#include "sys/utf8.hpp"

namespace tavik::tool {
namespace fs = std::filesystem;

namespace {

// 1000 entries of ordinary lines fit many times over; a file beyond this was
// not written by us.
constexpr std::size_t MAX_HISTORY_FILE_BYTES = 8 * 1024 * 1024;

log::Logger history_logger() {
    return log::get_logger("tavik.tool.input_history");
}

// One entry per line: a backslash, a line feed and a carriage return are
// written as \\, \n and \r, so a multi-line entry stays one line of the file.
std::string escape_entry(std::string_view entry) {
    std::string out;
    out.reserve(entry.size());
    for (char c : entry) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Absent when the line is not one we could have written.
std::optional<std::string> unescape_entry(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            out += line[i];
            continue;
        }
        if (++i == line.size())
            return std::nullopt;
        switch (line[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// The entries of a history file's text; throws std::runtime_error when the
// text is corrupt.
std::deque<std::string> parse_history(std::string_view text) {
    if (text.find('\0') != std::string_view::npos || sys::find_invalid_utf8(text))
        throw std::runtime_error("not a text file");
    std::deque<std::string> entries;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty())
            continue;
        auto entry = unescape_entry(line);
        if (!entry)
            throw std::runtime_error("malformed entry");
        entries.push_back(std::move(*entry));
    }
    while (entries.size() > InputHistory::MAX_ENTRIES)
        entries.pop_front();
    return entries;
}

// A symbolic link in the history's place is never followed, not even to a
// file of the user's own: nothing makes one that a user would want kept, and
// for the super-user "a file of the user's own" is every file of the system.
bool is_link(const fs::path& file) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(file, ec));
}

// A missing file is an empty history; anything but a regular file (a link
// included) is refused.
std::deque<std::string> read_history(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec)))
        return {};
    return parse_history(sys::read_regular_file(file, MAX_HISTORY_FILE_BYTES, sys::Links::refuse));
}

void write_history(const fs::path& file, const std::deque<std::string>& entries) {
    if (is_link(file))
        throw fs::filesystem_error("is a symbolic link, refused", file,
                                   std::make_error_code(std::errc::too_many_symbolic_link_levels));
    std::string text;
    for (const auto& entry : entries) {
        text += escape_entry(entry);
        text += '\n';
    }
    sys::write_file_atomic(file, text, 0600);
}

fs::path lock_path(const fs::path& file) {
    fs::path lock = file;
    lock += ".lock";
    return lock;
}

bool starts_with_blank(std::string_view line) {
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// A line the file could not hold as text would make the whole file unreadable
// at the next start.
bool storable(std::string_view line) {
    return !line.empty() && line.size() <= InputHistory::MAX_ENTRY_BYTES &&
           line.find('\0') == std::string_view::npos && !sys::find_invalid_utf8(line);
}

}  // namespace

fs::path default_history_file() {
    try {
        return sys::state_directory() / "history";
    } catch (const fs::filesystem_error&) {
        // No home directory known: the history lives for this run only.
        return {};
    }
}

InputHistory::InputHistory(fs::path file) : file_(std::move(file)) {
    if (file_.empty()) {
        report_failure("没有可保存输入历史的目录，历史只保留到退出");
        return;
    }
    try {
        entries_ = read_history(file_);
    } catch (const std::exception& e) {
        report_failure(fmt::format("忽略无法读取的输入历史 {}: {}", file_.string(), e.what()));
    }
}

void InputHistory::report_failure(const std::string& message) {
    if (std::exchange(failure_reported_, true))
        return;
    history_logger()->warn("{}", message);
}

void InputHistory::add(std::string_view line) {
    if (starts_with_blank(line) || !storable(line))
        return;
    auto append = [&](std::deque<std::string>& entries) {
        if (!entries.empty() && entries.back() == line)
            return;
        entries.emplace_back(line);
        while (entries.size() > MAX_ENTRIES)
            entries.pop_front();
    };
    append(entries_);
    if (file_.empty())
        return;
    try {
        sys::ensure_private_directory(file_.parent_path());
        sys::FileLock lock(lock_path(file_));
        std::deque<std::string> merged;
        try {
            merged = read_history(file_);
            append(merged);
        } catch (const std::runtime_error&) {
            // A file we cannot read (reported at start, or spoilt since) is
            // replaced by what this run knows, never by this line alone.
            merged = entries_;
        }
        write_history(file_, merged);
        entries_ = std::move(merged);
        failure_reported_ = false;
    } catch (const std::exception& e) {
        report_failure(fmt::format("保存输入历史失败 {}: {}", file_.string(), e.what()));
    }
}

std::optional<std::string> HistoryCursor::older(std::string_view current) {
    const auto& entries = history_.entries();
    if (!showing(current)) {
        draft_ = std::string(current);
        position_ = entries.size();
    }
    for (std::size_t i = *position_; i-- > 0;) {
        const std::string& entry = entries[i];
        // A match equal to what is shown would look like a key that did nothing.
        if (entry.starts_with(draft_) && entry != current) {
            position_ = i;
            shown_ = entry;
            return shown_;
        }
    }
    if (*position_ == entries.size())
        position_.reset();
    return std::nullopt;
}

std::optional<std::string> HistoryCursor::newer(std::string_view current) {
    if (!showing(current)) {
        position_.reset();
        return std::nullopt;
    }
    const auto& entries = history_.entries();
    for (std::size_t i = *position_ + 1; i < entries.size(); ++i) {
        if (entries[i].starts_with(draft_) && entries[i] != current) {
            position_ = i;
            shown_ = entries[i];
            return shown_;
        }
    }
    return leave();
}

std::optional<std::string> HistoryCursor::leave() {
    if (!position_)
        return std::nullopt;
    position_.reset();
    return std::exchange(draft_, {});
}

void HistoryCursor::reset() {
    position_.reset();
    draft_.clear();
    shown_.clear();
}

}  // namespace tavik::tool
