/*
 * Drives the log manager against real files in a temporary directory and checks what ends up on
 * disk. A typical test constructs a manager on a logs directory, writes through its loggers and
 * reads the current file back as text while the manager is still alive, so records must reach the
 * file without a close. Construction already opens the new file and runs the cleanup, which is why
 * files meant for retention are written before it. The registry test adds a configuration object
 * as the source of the level.
 */
#include "log/manager.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include "config/manager.hpp"
#include "support/support.hpp"

namespace tavik::log {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;
using tavik::testing::read_text;
using tavik::testing::TempDir;
using tavik::testing::write_text;

std::string log_name_for(system_clock::time_point when) {
    // Flooring to whole seconds keeps fractions out of the %S field, so the time part stays six
    // digits, as in 142233.
    return fmt::format("tavik-assistant-{:%Y%m%d-%H%M%S}.log", floor<seconds>(when));
}

class LogTest : public ::testing::Test {
  protected:
    TempDir root;
    // Initialised from root, so it must be declared after it. The directory does not exist yet:
    // tests that place files first create it, the others leave that to the manager.
    fs::path dir = root / "logs";
};

TEST_F(LogTest, WritesRecordsInTheFixedLineLayout) {
    LogManager manager(nullptr, dir);
    ASSERT_TRUE(manager.current_log_file());
    EXPECT_TRUE(std::regex_match(manager.current_log_file()->filename().string(),
                                 std::regex(R"(tavik-assistant-\d{8}-\d{6}\.log)")));
    auto logger = manager.get_logger("tavik.test.module");
    // With a null configuration the level lets debug through; the level list below would lack
    // DEBUG otherwise.
    logger->debug("调试 {}", 1);
    logger->warn("careful");
    logger->error("bad");
    std::string text = read_text(*manager.current_log_file());
    std::regex line(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - tavik\.test\.module - (DEBUG|WARNING|ERROR) - .*)");
    std::istringstream lines(text);
    std::vector<std::string> levels;
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        // The pattern must cover the whole line, so stray text before or after a record fails as
        // well. The captured group is the level name, WARNING for a warn call, and the list then
        // proves the order of writing.
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        levels.push_back(m[1]);
    }
    EXPECT_EQ(levels, (std::vector<std::string>{"DEBUG", "WARNING", "ERROR"}));
    EXPECT_NE(text.find(" - 调试 1\n"), std::string::npos);
}

// A user name or an answer can carry terminal sequences; in the file they
// are visible escapes, and line breaks of multi-line records stay.
TEST_F(LogTest, ControlCharactersAreWrittenAsEscapes) {
    LogManager manager(nullptr, dir);
    auto logger = manager.get_logger("tavik.test.module");
    // The literal is split after \x9b because a hex escape takes in all following hex digits and
    // would swallow the 2. The bytes C2 9B are the UTF-8 form of U+009B, a control character that
    // starts a terminal sequence without any ESC byte.
    logger->info(
        "user \x1b]0;owned\x07 and \x1b]52;c;ZXZpbA==\x1b\\ csi \xc2\x9b"
        "2J del \x7f");
    logger->info("trace\n  at frame\tone");
    std::string text = read_text(*manager.current_log_file());
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(
        text.find(R"(user \x1b]0;owned\x07 and \x1b]52;c;ZXZpbA==\x1b\ csi \u009b2J del \x7f)"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(" - trace\n  at frame\tone\n"), std::string::npos) << text;
}

TEST_F(LogTest, RetentionKeepsSevenDaysByTheDateInTheName) {
    fs::create_directories(dir);
    auto now = system_clock::now();
    // All of these files are written just now, so their modification times are fresh and the
    // deletions below can come from the date in the name alone.
    const std::string old8 = log_name_for(now - days(8));
    const std::string old30 = log_name_for(now - days(30));
    const std::string recent5 = log_name_for(now - days(5));
    const std::string today = log_name_for(now - hours(1));
    for (const auto& name : {old8, old30, recent5, today})
        write_text(dir / name, "x\n");
    // Two names retention must leave alone: the first has the prefix but no date and is reported,
    // the second has an old date but a foreign prefix.
    write_text(dir / "tavik-assistant-notes.log", "x\n");
    write_text(dir / "other-20000101-000000.log", "not ours\n");

    LogManager manager(nullptr, dir);
    EXPECT_FALSE(fs::exists(dir / old8));
    EXPECT_FALSE(fs::exists(dir / old30));
    EXPECT_TRUE(fs::exists(dir / recent5));
    EXPECT_TRUE(fs::exists(dir / today));
    EXPECT_TRUE(fs::exists(dir / "tavik-assistant-notes.log"));
    EXPECT_TRUE(fs::exists(dir / "other-20000101-000000.log"));
    // The cleanup reports into the manager's own new file, so that file has to be open before old
    // ones are deleted.
    std::string own = read_text(*manager.current_log_file());
    EXPECT_NE(own.find("INFO - 已删除旧日志文件: " + old8), std::string::npos);
    EXPECT_NE(own.find("WARNING - 无法解析日志文件名: tavik-assistant-notes.log"),
              std::string::npos);
}

TEST(LogFileDate, BoundaryIsMidnightUtcOfTheNamedDay) {
    struct Case {
        const char* name;
        std::optional<sys_days> date;
    };
    // The time part is dropped: 20250301-142233 gives 2025-03-01 00:00 UTC. 20240229 is a real
    // leap day, while 20250230 has the right shape but names no day, so it gives no date.
    const Case cases[] = {
        {"tavik-assistant-20250301-142233.log", sys_days(year{2025} / 3 / 1)},
        {"tavik-assistant-20240229-000000.log", sys_days(year{2024} / 2 / 29)},
        {"tavik-assistant-20250230-000000.log", std::nullopt},
        {"tavik-assistant-2025031.log", std::nullopt},
        {"tavik-assistant-notes.log", std::nullopt},
        {"tavik.log", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = LogManager::parse_log_file_date(c.name);
        if (c.date) {
            ASSERT_TRUE(parsed) << c.name;
            EXPECT_EQ(*parsed, system_clock::time_point(*c.date)) << c.name;
        } else {
            EXPECT_FALSE(parsed) << c.name;
        }
    }
}

TEST_F(LogTest, EmptyFilesGoAtCreationExceptTheOwnAndAtExitIncludingTheOwn) {
    fs::create_directories(dir);
    const std::string empty_recent = log_name_for(system_clock::now() - days(1));
    write_text(dir / empty_recent, "");
    LogManager manager(nullptr, dir);
    EXPECT_FALSE(fs::exists(dir / empty_recent));
    ASSERT_TRUE(fs::exists(*manager.current_log_file()));
    // Zero bytes also shows that deleting the other empty file wrote no record; otherwise the own
    // file would not count as empty for the call below.
    EXPECT_EQ(fs::file_size(*manager.current_log_file()), 0u);
    manager.cleanup_empty_logs();
    EXPECT_FALSE(fs::exists(*manager.current_log_file()));
}

TEST_F(LogTest, LatestLogsComeFromTheNewestNonEmptyFile) {
    fs::create_directories(dir);
    {
        LogManager manager(nullptr, dir);
        // With the own file gone the directory holds no log at all, which has its own message; an
        // existing but empty file gives a different one.
        fs::remove(*manager.current_log_file());
        EXPECT_EQ(manager.get_latest_logs(), std::vector<std::string>{"未找到日志文件"});
        write_text(dir / "tavik-assistant-20990101-000000.log", "");
        EXPECT_EQ(manager.get_latest_logs(), std::vector<std::string>{"未找到有效的日志文件"});
    }
    std::string many;
    for (int i = 1; i <= 1500; ++i)
        many += "line " + std::to_string(i) + "\n";
    write_text(dir / "tavik-assistant-20990102-000000.log", many);
    std::string few;
    for (int i = 1; i <= 10; ++i)
        few += "few " + std::to_string(i) + "\r\n";
    auto older = dir / "tavik-assistant-20990103-000000.log";
    write_text(older, few);
    // The file with the later date in its name gets the earlier modification time, so the expected
    // result holds only if the newest file is chosen by modification time.
    fs::last_write_time(
        older, fs::last_write_time(dir / "tavik-assistant-20990102-000000.log") - hours(1));

    LogManager manager(nullptr, dir);
    auto lines = manager.get_latest_logs();
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front(), "line 501\n");
    EXPECT_EQ(lines.back(), "line 1500\n");
    EXPECT_EQ(manager.get_latest_logs(5).front(), "line 1496\n");
    EXPECT_TRUE(manager.get_latest_logs(0).empty());

    fs::remove(dir / "tavik-assistant-20990102-000000.log");
    lines = manager.get_latest_logs();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "few 1\r\n");

    // The byte FF cannot occur in UTF-8. The failure comes back as a single message line in place
    // of the content, not as an exception.
    write_text(older, "bad \xFF bytes\n");
    lines = manager.get_latest_logs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("读取日志文件失败: ", 0), 0u);
}

TEST_F(LogTest, ConsoleSinkIsAddedOnceAndRemovedWithoutTheFileSink) {
    LogManager manager(nullptr, dir);
    auto logger = manager.get_logger("tavik.test");
    manager.enable_console_output();
    manager.enable_console_output();
    EXPECT_EQ(logger->sinks().size(), 2u);
    // A logger created after the console was enabled must get both sinks too, not just those that
    // existed at the time.
    EXPECT_EQ(manager.get_logger("tavik.test.later")->sinks().size(), 2u);
    manager.disable_console_output();
    EXPECT_EQ(logger->sinks().size(), 1u);
    logger->info("still to the file");
    EXPECT_NE(read_text(*manager.current_log_file()).find("still to the file"), std::string::npos);
}

TEST_F(LogTest, RegistryReappliesTheLevelOnlyWhenTheConfigurationChangesIt) {
    config::ConfigManager config(config::ConfigPaths::under(root / "etc", root / "home"));
    config.set_log_level(config::LogLevel::WARNING);
    LogRegistry registry;
    LogManager& manager = registry.setup(&config);
    auto logger = manager.get_logger("tavik.test");
    EXPECT_EQ(logger->level(), spdlog::level::warn);

    logger->set_level(spdlog::level::trace);  // a marker: an unchanged level must not reconfigure
    registry.setup(&config);
    EXPECT_EQ(logger->level(), spdlog::level::trace);

    // The configured level really changes here, from WARNING to ERROR, so setup must overwrite the
    // trace marker.
    config.set_log_level(config::LogLevel::ERROR);
    registry.setup(&config);
    EXPECT_EQ(logger->level(), spdlog::level::err);
    logger->warn("dropped");
    logger->error("kept");
    std::string text = read_text(*manager.current_log_file());
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("kept"), std::string::npos);
}

TEST_F(LogTest, UnusableDirectoryNeverStopsLogging) {
    // A regular file stands where a parent directory is needed, so creating the logs directory
    // fails whatever rights the user has.
    write_text(root / "blocker", "");
    LogManager manager(nullptr, root / "blocker" / "logs");
    EXPECT_FALSE(manager.current_log_file());
    manager.get_logger("x")->error("goes nowhere");
    EXPECT_EQ(manager.get_latest_logs(), std::vector<std::string>{"未找到日志文件"});
}

TEST_F(LogTest, ApiRequestAndExceptionRecords) {
    LogManager manager(nullptr, dir);
    auto logger = manager.get_logger("tavik.api");
    log_api_request(logger, "GET", "http://h/api", 200);
    // The duration is rounded to three decimals, 0.12345 to 0.123s, and the extra fields keep
    // their order. Without both, the space after the status remains, and a 500 is still logged as
    // INFO.
    log_api_request(logger, "POST", "http://h/x", 500, 0.12345,
                    {{"llm_id", "abc"}, {"error", "boom"}});
    try {
        try {
            throw std::runtime_error("inner");
        } catch (...) {
            // Nesting keeps the inner exception attached to the outer one. log_exception takes no
            // exception argument, so it has to be called inside a handler, where the current
            // exception can still be reached.
            std::throw_with_nested(std::logic_error("outer"));
        }
    } catch (...) {
        log_exception(logger, "操作失败");
    }
    std::string text = read_text(*manager.current_log_file());
    EXPECT_NE(text.find("INFO - API请求 - GET http://h/api - HTTP 200 \n"), std::string::npos);
    EXPECT_NE(
        text.find("INFO - API请求 - POST http://h/x - HTTP 500 (0.123s) llm_id=abc error=boom\n"),
        std::string::npos);
    EXPECT_NE(text.find("ERROR - 操作失败: outer\n"), std::string::npos);
    EXPECT_NE(text.find("caused by std::runtime_error: inner"), std::string::npos);
}

}  // namespace
}  // namespace tavik::log
