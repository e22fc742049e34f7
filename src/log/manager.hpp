#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "log/settings.hpp"

namespace tavik::log {

using Logger = std::shared_ptr<spdlog::logger>;

inline constexpr std::string_view LOG_FILE_PREFIX = "tavik-assistant-";
inline constexpr std::string_view LOG_FILE_SUFFIX = ".log";
inline constexpr int DEFAULT_MAX_LINES = 1000;

// ~/.cache/tavik-assistant/logs
std::filesystem::path default_log_directory();

// Owns the log file of this process and the loggers writing to it.
class LogManager {
  public:
    explicit LogManager(const LogSettings* settings = nullptr,
                        std::optional<std::filesystem::path> log_dir = std::nullopt);

    void enable_console_output();
    void disable_console_output();
    Logger get_logger(const std::string& name);
    const std::optional<std::filesystem::path>& current_log_file() const {
        return current_log_file_;
    }
    const std::filesystem::path& log_dir() const { return log_dir_; }
    std::vector<std::string> get_latest_logs(int max_lines = DEFAULT_MAX_LINES) const;
    void reconfigure_logging(const LogSettings* settings = nullptr);
    void cleanup_empty_logs();

    // The date in a log file name (midnight UTC), absent when it has none.
    static std::optional<std::chrono::system_clock::time_point> parse_log_file_date(
        const std::string& file_name);

  private:
    spdlog::level::level_enum configured_level() const;
    void open_log_file();
    void apply_level(spdlog::level::level_enum level);
    void cleanup_old_logs();
    void cleanup_empty_logs_except(const std::set<std::filesystem::path>& skip);
    std::vector<std::filesystem::path> log_files() const;

    std::filesystem::path log_dir_;
    std::optional<std::filesystem::path> current_log_file_;
    const LogSettings* settings_ = nullptr;
    spdlog::sink_ptr file_sink_;
    spdlog::sink_ptr console_sink_;
    spdlog::level::level_enum level_ = spdlog::level::debug;
    std::map<std::string, Logger> loggers_;
};

// The process-wide holder: creates the manager on first use and re-applies
// the level when a configuration brings a different one.
class LogRegistry {
  public:
    LogManager& setup(const LogSettings* settings = nullptr);
    LogManager& manager() { return setup(nullptr); }

  private:
    std::unique_ptr<LogManager> manager_;
    std::optional<std::string> level_name_;
};

LogRegistry& registry();

LogManager& setup_logging(const LogSettings* settings = nullptr);
Logger get_logger(const std::string& name);
std::vector<std::string> get_latest_logs(int max_lines = DEFAULT_MAX_LINES);
void cleanup_empty_logs();
void enable_console_output();
void disable_console_output();

// Every record written from now on has `secret` replaced by "[redacted]".
// The configuration store hands over each key and token it reads or stores.
void add_secret(std::string_view secret);
// `text` with every secret handed over so far, and whatever follows an
// Authorization header or the word "Bearer", replaced by "[redacted]": for
// text from a server that is shown to the user, which may quote the request,
// and for records not written through a logger (the audit trail).
std::string redacted(std::string_view text);
// Redacts `text` as redacted() does; returns how many values were replaced.
std::size_t redact_in_place(std::string& text);

using LogExtras = std::vector<std::pair<std::string, std::string>>;

// One INFO record: "API请求 - METHOD URL - HTTP STATUS (D.DDDs) k=v ...".
void log_api_request(const Logger& logger, std::string_view method, std::string_view url,
                     int status_code, std::optional<double> duration_seconds = std::nullopt,
                     const LogExtras& extras = {});

// One ERROR record: "message: error text" followed by what is known of the
// exception: its type and the chain of nested causes. Call it from a handler;
// without `error` the exception being handled is described.
void log_exception(const Logger& logger, std::string_view message,
                   std::exception_ptr error = std::current_exception());

}  // namespace tavik::log
