/*
 * Opens a log file for a LogManager and hands out named spdlog loggers that share its sink, plus a
 * stderr sink while console output is on. A record goes from a logger to these sinks, whose
 * formatter lays out the line, redacts it and then escapes its control characters. The redactor is
 * one process-wide object, so a secret registered through the free functions takes effect in the
 * formatters of both sinks. The other free functions that need a manager reach it through the
 * registry, which builds it on first use. Building it opens the file first and then deletes
 * outdated and empty ones.
 */
#include "log/manager.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <typeinfo>

#include <cxxabi.h>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "i18n/manager.hpp"
#include "log/control_escape.hpp"
#include "log/file_sink.hpp"
#include "log/redaction.hpp"
#include "sys/files.hpp"
#include "sys/paths.hpp"
#include "sys/utf8.hpp"

namespace tavik::log {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

const char* LOG_MODULE = "tavik.log.manager";
// %* is not a built-in flag: LevelNameFlag supplies it. %n is the logger's name, %e the
// milliseconds and %v the message.
const char* LINE_PATTERN = "%Y-%m-%d %H:%M:%S,%e - %n - %* - %v";
// Our own log files: enough for weeks of questions, not a runaway file.
constexpr std::size_t MAX_LOG_READ_BYTES = 256u << 20;

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "NOTSET";
    }
}

// Matches exact upper-case names. For anything else the result is empty, which configured_level()
// answers with a warning and DEBUG.
std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
    if (name == "DEBUG")
        return spdlog::level::debug;
    if (name == "INFO")
        return spdlog::level::info;
    if (name == "WARNING")
        return spdlog::level::warn;
    if (name == "ERROR")
        return spdlog::level::err;
    return std::nullopt;
}

// Built on first use, so secrets can be registered before a log manager exists.
Redactor& redactor() {
    static Redactor instance;
    return instance;
}

// Upper-case level names as the log format wants them.
class LevelNameFlag : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        auto name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    // The pattern formatter copies its custom flags through this when it is cloned itself, as
    // RedactingFormatter::clone() does with its layout.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

// Lays out the line, then takes the secrets out of all of it and writes its
// control characters as escapes, so no call site has to remember to.
class RedactingFormatter : public spdlog::formatter {
  public:
    RedactingFormatter() {
        auto layout = std::make_unique<spdlog::pattern_formatter>();
        // The flag must be registered before the pattern is set, because set_pattern() looks up
        // custom flags while it compiles the pattern.
        layout->add_flag<LevelNameFlag>('*').set_pattern(LINE_PATTERN);
        layout_ = std::move(layout);
    }
    explicit RedactingFormatter(std::unique_ptr<spdlog::formatter> layout)
        : layout_(std::move(layout)) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        spdlog::memory_buf_t line;
        layout_->format(msg, line);
        std::string text(line.data(), line.size());
        // Redaction comes before escaping: a secret that contains a control character could no
        // longer be matched once that character had been spelled out.
        redactor().redact(text);
        text = escape_control_characters(text);
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<RedactingFormatter>(layout_->clone());
    }

  private:
    std::unique_ptr<spdlog::formatter> layout_;
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    return std::make_unique<RedactingFormatter>();
}

// The result and its terminating null must fit into 32 bytes, or strftime() leaves the buffer
// unspecified. The format used here, %Y%m%d-%H%M%S, takes 15 characters.
std::string local_time_stamp(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &local);
    return buf;
}

// Compares the files themselves, not the spelling of their paths, so a link or a relative path to
// the same file matches. An error, for instance because a file has vanished, counts as different.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

bool is_log_file_name(const std::string& name) {
    static const std::string pattern =
        std::string(LOG_FILE_PREFIX) + "*" + std::string(LOG_FILE_SUFFIX);
    return fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

// Splits like str.splitlines(keepends=True) for \n, \r\n and \r.
std::vector<std::string> split_lines_keep_ends(std::string_view text) {
    // "a\r\nb\rc" gives "a\r\n", "b\r" and "c". Text that ends with a line end yields no empty
    // last element.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        // Takes the \n along with its \r; otherwise the pair would count as two line ends.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        lines.emplace_back(text.substr(start, i + 1 - start));
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::string demangled_type_name(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle() allocates with malloc(), hence std::free as the deleter. The returned
    // string is built before the buffer is freed, and the mangled name serves when demangling
    // fails.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : type.name();
}

// "what()" of an exception and the trace lines describing it and its causes.
void describe_exception(std::exception_ptr error, std::string& text, std::string& trace,
                        int depth) {
    // An exception_ptr reveals its type only by being rethrown and caught. The text is set at
    // depth 0, so it names the outermost error, while the trace gains a line per cause: a
    // runtime_error "load" wrapping a runtime_error "open" gives the text "load" and the trace
    // lines "Exception std::runtime_error: load" and "  caused by std::runtime_error: open".
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (depth == 0)
            text = e.what();
        trace += fmt::format("\n{}{}: {}", depth == 0 ? "Exception " : "  caused by ",
                             demangled_type_name(typeid(e)), e.what());
        try {
            // Does nothing when the exception carries no nested one, which ends the recursion.
            std::rethrow_if_nested(e);
        } catch (...) {
            describe_exception(std::current_exception(), text, trace, depth + 1);
        }
    } catch (...) {
        // A thrown object that is no std::exception has no what() to quote, and its causes are not
        // followed.
        if (depth == 0)
            text = "unknown error";
        trace += depth == 0 ? "\nException of unknown type"
                            : "\n  caused by an exception of unknown type";
    }
}

}  // namespace

fs::path default_log_directory() {
    return sys::home_directory() / ".cache" / "tavik-assistant" / "logs";
}

// The settings are kept as a plain pointer and read again by reconfigure_logging(), so they must
// stay alive until other settings replace them there.
LogManager::LogManager(const LogSettings* settings, std::optional<fs::path> log_dir)
    : settings_(settings) {
    try {
        log_dir_ = log_dir ? *log_dir : default_log_directory();
        // The records hold every question and command: for the owner only.
        sys::ensure_private_directory(log_dir_);
    } catch (const std::exception&) {
        // Reported once, when the log file cannot be opened in it.
    }
    // Has to run before the cleanups: they log through get_logger(), which copies file_sink_ into
    // the new logger, and a logger made earlier would hold a null sink pointer.
    open_log_file();
    cleanup_old_logs();
    // The file just opened may still be empty and would otherwise be deleted while the sink is
    // writing to it.
    std::set<fs::path> skip;
    if (current_log_file_)
        skip.insert(*current_log_file_);
    cleanup_empty_logs_except(skip);
}

void LogManager::open_log_file() {
    // The date must stay right after the second dash of the name, where parse_log_file_date()
    // looks for it; change the two together.
    fs::path file = log_dir_ / (std::string(LOG_FILE_PREFIX) + local_time_stamp("%Y%m%d-%H%M%S") +
                                std::string(LOG_FILE_SUFFIX));
    level_ = configured_level();
    try {
        file_sink_ = std::make_shared<PrivateFileSink>(file);
        current_log_file_ = file;
    } catch (const std::exception& e) {
        // Logging must never stop the program: records go nowhere instead.
        std::fputs(_("Warning: cannot open the log file {file}: {error}\n",
                     {{"file", file.string()}, {"error", e.what()}})
                       .c_str(),
                   stderr);
        // A real sink that discards records, not a null pointer, so that the formatter call below
        // and get_logger() need no special case.
        file_sink_ = std::make_shared<spdlog::sinks::null_sink_mt>();
        current_log_file_.reset();
    }
    file_sink_->set_formatter(make_formatter());
    apply_level(level_);
}

// Without settings the level is DEBUG and nothing is printed; a bad setting also gives DEBUG, but
// with a warning on stderr.
spdlog::level::level_enum LogManager::configured_level() const {
    if (settings_ == nullptr)
        return spdlog::level::debug;
    std::optional<std::string> problem = settings_->log_level_problem();
    auto level = level_named(settings_->log_level_name());
    // A name that the settings accept but level_named() does not know becomes a problem too. After
    // the block below, level is therefore sure to hold a value and can be dereferenced.
    if (!problem && !level)
        problem = "'" + settings_->log_level_name() + "' is not a log level";
    if (problem) {
        std::fputs(_("Warning: failed to read the log level setting: {error}, using the default "
                     "level DEBUG\n",
                     {{"error", *problem}})
                       .c_str(),
                   stderr);
        return spdlog::level::debug;
    }
    return *level;
}

// spdlog checks the level in the logger and again in the sink, and a record must pass both.
// Changing just one of them would leave the stricter one in force.
void LogManager::apply_level(spdlog::level::level_enum level) {
    level_ = level;
    if (file_sink_)
        file_sink_->set_level(level);
    if (console_sink_)
        console_sink_->set_level(level);
    for (auto& [name, logger] : loggers_)
        logger->set_level(level);
}

// Asking again for a name returns the same logger. loggers_ keeps them so that later changes of
// level or console output reach loggers that callers already hold.
Logger LogManager::get_logger(const std::string& name) {
    auto it = loggers_.find(name);
    if (it != loggers_.end())
        return it->second;
    std::vector<spdlog::sink_ptr> sinks{file_sink_};
    if (console_sink_)
        sinks.push_back(console_sink_);
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(level_);
    // Every record reaches the disk at once, so `logs` in another terminal and
    // a crash both see everything written so far.
    logger->flush_on(spdlog::level::trace);
    loggers_.emplace(name, logger);
    return logger;
}

// A second call must not add another sink, or records would be printed twice.
void LogManager::enable_console_output() {
    if (console_sink_)
        return;
    console_sink_ = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console_sink_->set_formatter(make_formatter());
    console_sink_->set_level(level_);
    // Loggers that exist already are extended here; later ones pick the sink up in get_logger().
    for (auto& [name, logger] : loggers_)
        logger->sinks().push_back(console_sink_);
}

void LogManager::disable_console_output() {
    if (!console_sink_)
        return;
    for (auto& [name, logger] : loggers_) {
        auto& sinks = logger->sinks();
        // Compares pointers, so the file sink stays in the list and logging to the file goes on.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), console_sink_), sinks.end());
    }
    console_sink_->flush();
    console_sink_.reset();
}

// Null keeps the present settings and reads their level afresh. The log file stays the same; just
// the level changes.
void LogManager::reconfigure_logging(const LogSettings* settings) {
    if (settings != nullptr)
        settings_ = settings;
    apply_level(configured_level());
}

// Throws when the directory cannot be read, so callers catch. The entries come in no particular
// order.
std::vector<fs::path> LogManager::log_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(log_dir_)) {
        if (is_log_file_name(entry.path().filename().string()))
            files.push_back(entry.path());
    }
    return files;
}

// For "tavik-assistant-YYYYMMDD-HHMMSS.log" the suffix is cut off, the second dash is the one that
// ends the prefix, and the eight characters after it are the date. The time is ignored.
std::optional<system_clock::time_point> LogManager::parse_log_file_date(
    const std::string& file_name) {
    std::string stem = file_name;
    if (stem.size() >= LOG_FILE_SUFFIX.size() &&
        stem.compare(stem.size() - LOG_FILE_SUFFIX.size(), LOG_FILE_SUFFIX.size(),
                     LOG_FILE_SUFFIX) == 0) {
        stem.resize(stem.size() - LOG_FILE_SUFFIX.size());
    }
    size_t first = stem.find('-');
    size_t second = first == std::string::npos ? first : stem.find('-', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    std::string digits = stem.substr(second + 1, 8);
    // Checking for eight digits first means that the std::stoi() calls below cannot throw.
    if (digits.size() != 8 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return std::nullopt;
    year_month_day date{year{std::stoi(digits.substr(0, 4))},
                        month{static_cast<unsigned>(std::stoi(digits.substr(4, 2)))},
                        day{static_cast<unsigned>(std::stoi(digits.substr(6, 2)))}};
    // ok() rejects a month 13 or a 30 February but accepts the year 0, hence the second test.
    if (!date.ok() || date.year() < year{1})
        return std::nullopt;
    return sys_days(date);
}

void LogManager::cleanup_old_logs() {
    auto logger = get_logger(LOG_MODULE);
    const auto cutoff = system_clock::now() - hours(7 * 24);
    std::vector<fs::path> files;
    try {
        files = log_files();
    } catch (const std::exception&) {
        // Must be called inside the handler: its default argument picks up the exception being
        // handled.
        log_exception(logger, "清理旧日志文件时出错");
        return;
    }
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        // The open file is kept whatever date its name carries.
        if (current_log_file_ && same_file(file, *current_log_file_))
            continue;
        auto date = parse_log_file_date(name);
        if (!date) {
            logger->warn("无法解析日志文件名: {}", name);
            continue;
        }
        // The name counts as midnight UTC, while the cutoff includes the time of day. At 15:00 UTC
        // on the 10th the cutoff is 15:00 on the 3rd, so a file named for the 3rd is deleted and
        // one for the 4th stays.
        if (*date >= cutoff)
            continue;
        std::error_code ec;
        // remove() returns false without an error when the file was already gone, for example
        // deleted by another process. Turning that into an error keeps the success record below
        // from claiming the deletion.
        if (!fs::remove(file, ec) && !ec)
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        if (ec) {
            logger->warn("无法删除日志文件 {}: {}", name, ec.message());
            continue;
        }
        logger->info("已删除旧日志文件: {}", name);
    }
}

void LogManager::cleanup_empty_logs_except(const std::set<fs::path>& skip) {
    std::vector<fs::path> files;
    try {
        files = log_files();
    } catch (const std::exception&) {
        return;
    }
    for (const auto& file : files) {
        // Looks through the set with same_file() instead of find(), since the same file may be
        // spelled differently there.
        bool skipped = std::any_of(skip.begin(), skip.end(),
                                   [&](const fs::path& s) { return same_file(file, s); });
        if (skipped)
            continue;
        std::error_code ec;
        auto size = fs::file_size(file, ec);
        if (ec || size != 0)
            continue;  // vanished meanwhile, or not empty
        // A file that is already gone is the wanted outcome here, so it causes no warning, unlike
        // in cleanup_old_logs().
        if (!fs::remove(file, ec) && ec && ec != std::errc::no_such_file_or_directory) {
            get_logger(LOG_MODULE)
                ->warn("无法删除空日志文件 {}: {}", file.filename().string(), ec.message());
        }
    }
}

void LogManager::cleanup_empty_logs() {
    cleanup_empty_logs_except({});
}

// Failures come back as a single line of text in place of the log lines, so a caller cannot tell
// them apart by type.
std::vector<std::string> LogManager::get_latest_logs(int max_lines) const {
    std::vector<fs::path> files;
    try {
        files = log_files();
    } catch (const std::exception&) {
        files.clear();
    }
    if (files.empty())
        return {"未找到日志文件"};
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    for (const auto& file : files) {
        std::error_code ec;
        auto size = fs::file_size(file, ec);
        // An empty file, such as one just opened, would otherwise hide the last one with content.
        if (ec || size == 0)
            continue;
        auto time = fs::last_write_time(file, ec);
        if (ec)
            continue;
        // The modification time decides, not the date in the name, so the result may come from
        // another process that wrote more recently.
        if (!newest || time > newest_time) {
            newest = file;
            newest_time = time;
        }
    }
    if (!newest)
        return {"未找到有效的日志文件"};
    std::string content;
    try {
        content = sys::read_regular_file(*newest, MAX_LOG_READ_BYTES);
    } catch (const std::exception& e) {
        return {fmt::format("读取日志文件失败: {}", e.what())};
    }
    if (auto bad = sys::find_invalid_utf8(content)) {
        return {fmt::format("读取日志文件失败: invalid UTF-8 at byte {}", *bad)};
    }
    auto lines = split_lines_keep_ends(content);
    // A count of zero or less asks for nothing.
    size_t keep = max_lines <= 0 ? 0 : std::min(lines.size(), static_cast<size_t>(max_lines));
    // With 1500 lines and max_lines 1000 this copies from index 500 to the end. When keep is 0
    // both iterators are the end and the result is empty.
    return {lines.end() - static_cast<std::ptrdiff_t>(keep), lines.end()};
}

LogManager& LogRegistry::setup(const LogSettings* settings) {
    if (!manager_) {
        manager_ = std::make_unique<LogManager>(settings);
        if (settings != nullptr)
            level_name_ = settings->log_level_name();
        return *manager_;
    }
    if (settings != nullptr) {
        std::string name = settings->log_level_name();
        // level_name_ is absent while the manager has been built without settings, and an absent
        // optional differs from any string, so the first settings to arrive are applied. With an
        // equal name the manager keeps the settings pointer it had.
        if (name != level_name_) {
            manager_->reconfigure_logging(settings);
            level_name_ = name;
        }
    }
    return *manager_;
}

LogRegistry& registry() {
    static LogRegistry instance;
    return instance;
}

LogManager& setup_logging(const LogSettings* settings) {
    return registry().setup(settings);
}
void add_secret(std::string_view secret) {
    redactor().add_secret(secret);
}
std::string redacted(std::string_view text) {
    std::string copy(text);
    redactor().redact(copy);
    return copy;
}
std::size_t redact_in_place(std::string& text) {
    return redactor().redact_values(text);
}
// May be called before setup_logging(): the manager is then built without settings, at DEBUG, and
// settings passed later also change the loggers already handed out.
Logger get_logger(const std::string& name) {
    return registry().manager().get_logger(name);
}
std::vector<std::string> get_latest_logs(int max_lines) {
    return registry().manager().get_latest_logs(max_lines);
}
void cleanup_empty_logs() {
    registry().manager().cleanup_empty_logs();
}
void enable_console_output() {
    registry().manager().enable_console_output();
}
void disable_console_output() {
    registry().manager().disable_console_output();
}

void log_api_request(const Logger& logger, std::string_view method, std::string_view url,
                     int status_code, std::optional<double> duration_seconds,
                     const LogExtras& extras) {
    std::string duration = duration_seconds ? fmt::format(" ({:.3f}s)", *duration_seconds) : "";
    std::string extra_text;
    for (const auto& [name, value] : extras) {
        if (!extra_text.empty())
            extra_text += ' ';
        extra_text += name + "=" + value;
    }
    // A duration of 1.5 and the extras a=1 and b=2 end the record with "HTTP 200 (1.500s) a=1
    // b=2". Without a duration the parentheses are left out.
    logger->info("API请求 - {} {} - HTTP {}{} {}", method, url, status_code, duration, extra_text);
}

void log_exception(const Logger& logger, std::string_view message, std::exception_ptr error) {
    std::string text, trace;
    if (error) {
        describe_exception(error, text, trace, 0);
    } else {
        text = "no exception";
    }
    // The texts are passed as arguments, so braces in an error message are not taken for
    // placeholders. The trace brings its own line feeds, which escaping keeps, so one record can
    // span several lines and get_latest_logs() counts them separately.
    logger->error("{}: {}{}", message, text, trace);
}

}  // namespace tavik::log
