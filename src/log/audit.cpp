/*
 * Keeps an audit trail of one JSON object per line and reads its newest entries back. Both record
 * methods build the common fields, add their own and pass the finished line to append, which opens
 * the file, moves a full one aside to ".1" and writes. Standard exceptions on that path end in
 * append_failed, which reports only the first, so a broken trail does not stop the work being
 * recorded. read_audit_entries depends on each record staying on a single line.
 */
#include "log/audit.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "log/manager.hpp"
#include "sys/files.hpp"
#include "sys/owned_fd.hpp"
#include "sys/paths.hpp"

namespace tavik::log {
namespace fs = std::filesystem;
namespace {

// The trail of a busy year fits; a file far past the rotation size was not
// written by us and is not read whole.
constexpr std::size_t MAX_AUDIT_READ_BYTES = 64u << 20;

// 2027-01-03T09:15:02+08:00: local time that still says where it was taken.
std::string local_time_with_offset() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string text = buf;
    // strftime ends the text in an offset like "+0800"; a colon two characters from the end makes
    // that "+08:00".
    if (text.size() >= 5)
        text.insert(text.size() - 2, ":");
    return text;
}

// The effective user, so a process run as root through sudo is recorded as root; without a passwd
// entry the number stands in.
std::string user_name() {
    if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_name != nullptr)
        return entry->pw_name;
    return std::to_string(geteuid());
}

std::string host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return buf;
}

std::string working_directory() {
    std::error_code error;
    // With an error code, a deleted directory gives an empty string instead of an exception that
    // would cost the record.
    return fs::current_path(error).string();
}

nlohmann::ordered_json common_fields(std::string_view kind, AuditDecision decision) {
    nlohmann::ordered_json entry;
    entry["time"] = local_time_with_offset();
    entry["kind"] = kind;
    entry["user"] = user_name();
    entry["host"] = host_name();
    entry["cwd"] = working_directory();
    entry["decision"] = audit_decision_name(decision);
    return entry;
}

// Indent -1 keeps the record on one line, and line breaks inside values come out escaped.
std::string to_line(const nlohmann::ordered_json& entry) {
    // Invalid UTF-8 from a pasted line must not cost the whole record.
    return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// True while the name still leads to the open file; lstat does not follow a link put in its place.
bool same_file(int fd, const fs::path& path) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// The last `count` complete lines of `text` that hold a JSON object.
std::vector<std::string> entry_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline is looked at too; a record cut off halfway fails the JSON
        // check and is left out.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (nlohmann::json::accept(line)) {
            // accept has already ruled out syntax errors; this drops lines such as 42, which are
            // valid JSON but no record.
            if (nlohmann::json::parse(line).is_object())
                lines.push_back(std::move(line));
        }
        at = end + 1;
    }
    return lines;
}

}  // namespace

std::string_view audit_decision_name(AuditDecision decision) {
    switch (decision) {
        case AuditDecision::ran:
            return "ran";
        case AuditDecision::blocked:
            return "blocked";
        case AuditDecision::refused:
            return "refused";
        case AuditDecision::confirmed:
            return "confirmed";
        case AuditDecision::asked:
            return "asked";
    }
    return "ran";
}

fs::path audit_log_path() {
    try {
        return sys::state_directory() / "audit.log";
    } catch (const fs::filesystem_error&) {
        // No home directory known: the trail reports that it cannot be
        // written rather than keep the program from starting.
        return {};
    }
}

AuditTrail::AuditTrail(fs::path file, std::uintmax_t rotate_at)
    : file_(std::move(file)), rotate_at_(rotate_at) {}

void AuditTrail::record(const CommandAudit& entry) {
    try {
        auto json = common_fields("command", entry.decision);
        json["line"] = redacted(entry.line);
        json["reasons"] = entry.reasons;
        // An unknown status or duration leaves its key out instead of writing null.
        if (entry.exit_status)
            json["exit"] = *entry.exit_status;
        if (entry.duration_seconds)
            json["duration"] = *entry.duration_seconds;
        append(to_line(json));
    } catch (const std::exception& e) {
        // Building the record itself failed (out of memory, at worst).
        append_failed(e.what());
    }
}

void AuditTrail::record(const ToolStepAudit& entry) {
    try {
        auto json = common_fields("tool_step", entry.decision);
        json["agent"] = entry.agent;
        json["tool"] = entry.tool;
        json["risk"] = entry.risk;
        json["parameters"] = entry.parameter_names;
        append(to_line(json));
    } catch (const std::exception& e) {
        append_failed(e.what());
    }
}

void AuditTrail::append(const std::string& json_line) {
    try {
        if (file_.empty())
            throw fs::filesystem_error("no home directory for the audit trail",
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        sys::ensure_private_directory(file_.parent_path());
        // Two tries: the second one after moving a full file aside.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Opened by name on each try, because after the rename the first descriptor still
            // leads to the moved file.
            sys::OwnedFd file(sys::open_private_append(file_));
            struct stat st {};
            // The size is taken before writing, so a file may pass the limit by its last record:
            // with a limit of 1000, one at 990 still takes 50 more bytes and is moved at the next
            // append.
            const bool full = ::fstat(file.get(), &st) == 0 &&
                              static_cast<std::uintmax_t>(st.st_size) >= rotate_at_;
            // Whoever gets the lock moves the full file; a writer that does
            // not get it writes on rather than wait.
            if (attempt == 0 && full && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 &&
                same_file(file.get(), file_)) {
                // same_file is asked with the lock held. Had another process moved the file
                // between the open and the lock, this rename would put the fresh file over the one
                // just kept.
                fs::path kept = file_;
                kept += ".1";
                // Replaces an earlier ".1", so one older file is kept.
                fs::rename(file_, kept);
                continue;
            }
            std::size_t written = 0;
            while (written < json_line.size()) {
                ssize_t n =
                    ::write(file.get(), json_line.data() + written, json_line.size() - written);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    throw fs::filesystem_error("cannot write", file_,
                                               std::error_code(errno, std::generic_category()));
                written += static_cast<std::size_t>(n);
            }
            return;
        }
    } catch (const std::exception& e) {
        append_failed(e.what());
    }
}

void AuditTrail::append_failed(const std::string& error) {
    if (failure_reported_)
        return;
    failure_reported_ = true;
    get_logger("tavik.log.audit")->warn("写入审计日志失败: {}", error);
    if (report_)
        report_(error);
}

std::vector<std::string> read_audit_entries(const fs::path& file, std::size_t count) {
    std::vector<std::string> entries;
    if (fs::exists(fs::symlink_status(file)))
        entries = entry_lines(sys::read_regular_file(file, MAX_AUDIT_READ_BYTES));
    fs::path kept = file;
    kept += ".1";
    // The older file is read only when the current one has too few entries, and its lines go in
    // front to keep the oldest first.
    if (entries.size() < count && fs::exists(fs::symlink_status(kept))) {
        auto older = entry_lines(sys::read_regular_file(kept, MAX_AUDIT_READ_BYTES));
        entries.insert(entries.begin(), older.begin(), older.end());
    }
    // Wanting 10 with 50 older and 4 current entries, this drops the first 44.
    if (entries.size() > count)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(count));
    return entries;
}

}  // namespace tavik::log
