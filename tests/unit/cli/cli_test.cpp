// The real binary, run as a user would run it, with a private home directory.
#include <gtest/gtest.h>

#include <ctime>

#include "config/model.hpp"
#include "support/support.hpp"

namespace tavik::cli {
namespace {
namespace fs = std::filesystem;
using tavik::testing::ProcessResult;
using tavik::testing::read_text;
using tavik::testing::run_process;
using tavik::testing::TempDir;
using tavik::testing::write_text;

// GoogleTest builds a new fixture object for each test, so every test starts with an empty home
// and the default environment. Within one test, whatever a run leaves in the home is there for the
// next run, and many tests depend on that order.
class Cli : public ::testing::Test {
  protected:
    // Must stay declared before env, whose initialiser reads home.path(). Members are initialised
    // in declaration order.
    TempDir home;
    // Tests change entries between runs, and a change lasts until the test ends. LANG gives a
    // fresh home an English start, and no XDG_* variable is set, so the paths below are the
    // defaults under HOME.
    std::map<std::string, std::string> env{
        {"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "en_US.UTF-8"}};

    // Takes the arguments by value because the binary's path is inserted in front of them. An
    // empty list therefore runs the binary with no arguments at all.
    ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), TAVIK_BINARY);
        return run_process(args, env);
    }
    fs::path config_file() const { return home / ".config/tavik-assistant/config.json"; }
    // Reads the file again on each call, so a check sees what the latest run stored and not an
    // earlier snapshot.
    config::Json config() const { return config::Json::parse(read_text(config_file())); }
    fs::path log_dir() const { return home / ".cache/tavik-assistant/logs"; }
    // Counts every entry in the directory. The iterator throws if the directory does not exist, so
    // call this only after a run that has created it.
    size_t log_file_count() const {
        return std::distance(fs::directory_iterator(log_dir()), fs::directory_iterator());
    }
};

TEST_F(Cli, ExitStatusesAndWhereTextGoes) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // substring of stdout ("" = anything)
        const char* err;  // substring of stderr ("" = anything)
    };
    const std::string root_help = "Tavik Assistant - Intelligent command-line tool\n";
    // All cases share one home, so the first run creates the configuration that the later ones
    // read. Bad arguments give status 2, yet asking for help on a subcommand that does not exist
    // gives 0 and only names it on stderr. An unknown command prints the root help on stdout while
    // its message goes to stderr.
    const Case cases[] = {
        {{"help"}, 0, "Commands:\n  Version and help:\n    help         tavik-assistant help", ""},
        {{"-h"}, 0, "    set-default  Configure default settings\n", ""},
        {{"--help", "logs"}, 0, "-n,--lines N", ""},
        {{"help", "logs"}, 0, "--audit", ""},
        {{"version"}, 0, "tavik-assistant 2.0.0\n", ""},
        {{"-V", "extra", "args"}, 0, "tavik-assistant 2.0.0\n", ""},
        {{"--version"}, 0, "tavik-assistant 2.0.0\n", ""},
        {{"frobnicate"}, 2, "Tavik Assistant - Intelligent", "Unknown command: frobnicate\n"},
        {{"help", "frobnicate"},
         2,
         "Tavik Assistant - Intelligent",
         "Unknown command: frobnicate\n"},
        {{"help", "set-default"}, 0, "  log-level    Set log level\n", ""},
        {{"help", "set-default", "log-level"}, 0, "Log level (DEBUG/INFO/WARNING/ERROR)", ""},
        {{"help", "set-default", "nosuch"}, 0, "", "nosuch"},
        {{"help", "init"}, 0, "Initialization requires administrator privileges", ""},
        {{"help", "completion", "ignored"}, 0, "Supported shells: bash, zsh, fish", ""},
        {{"init", "-h"}, 0, "Initialize Corvel", ""},
        {{"init", "--bogus"}, 2, "", "--bogus"},
        {{"llm", "extra"}, 2, "", "extra"},
        {{"logs", "-n", "abc"}, 2, "", "abc"},
        {{"logs", "--lines"}, 2, "", ""},
        {{"set-default"}, 0, "Configure default settings for Tavik Assistant\n", ""},
        {{"set-default", "--"},
         1,
         "",
         "No subcommand given. Run 'tavik-assistant help set-default'"},
        {{"set-default", "log-level", "trace"}, 2, "", "Invalid log level: trace"},
        {{"set-default", "locale", "fr_FR"}, 2, "", "fr_FR"},
        {{"set-default", "bogus"}, 2, "", "bogus"},
        {{"completion", "tcsh"}, 2, "", "tcsh"},
    };
    for (const auto& c : cases) {
        std::string desc;
        // Joins the arguments into a label for failure messages, for example "logs -n abc ",
        // because all cases report from the same lines.
        for (const auto& a : c.args)
            desc += a + " ";
        auto result = run(c.args);
        EXPECT_EQ(result.status, c.status) << desc << "\n" << result.err;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << desc << "\n" << result.out;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << desc << "\n" << result.err;
    }
}

TEST_F(Cli, RootHelpIsTheSameForEveryAliasAndEndsWithTheDocsAddress) {
    auto help = run({"help"}).out;
    EXPECT_EQ(run({"-h"}).out, help);
    EXPECT_EQ(run({"--help"}).out, help);
    auto bare = run({});  // no terminal here: the assistant says what to do instead
    EXPECT_EQ(bare.status, 1);
    EXPECT_NE(bare.err.find("needs a terminal"), std::string::npos) << bare.err;
    // rfind with start position 0 can match only at index 0, so this is a prefix test that does
    // not scan the rest of the text.
    EXPECT_EQ(help.rfind("Tavik Assistant - Intelligent command-line tool\n\nUsage:\n", 0), 0u);
    EXPECT_NE(help.find("For more information and documentation, please visit:\n  http"),
              std::string::npos);
}

// This machine has no zh_CN locale generated; the catalogues work regardless.
TEST_F(Cli, FirstRunStoresTheDetectedLocaleAndShowsChinese) {
    // Has to be set before the first run, since that run detects the locale and stores it. Even a
    // plain help creates the configuration.
    env["LANG"] = "zh_CN.UTF-8";
    auto result = run({"help"});
    EXPECT_EQ(config()["locale"], "zh_CN");
    EXPECT_NE(result.out.find("Tavik Assistant - 智能命令行工具"), std::string::npos);
    env["LANG"] = "de_DE.UTF-8";  // the stored choice wins from now on
    EXPECT_NE(run({"help"}).out.find("智能命令行工具"), std::string::npos);
}

TEST_F(Cli, SetDefaultLocaleConfirmsInTheNewLanguage) {
    // The environment still asks for English, so the Chinese confirmation shows that the message
    // is looked up after the switch.
    auto result = run({"set-default", "locale", "zh_CN"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "✓ 语言已设置为：zh_CN\n");
    EXPECT_EQ(config()["locale"], "zh_CN");
}

TEST_F(Cli, SetDefaultLogLevelStoresTheNormalisedLevelAndDemonstratesIt) {
    // The blanks and lower case are deliberate: " warning " has to be stored as "WARNING".
    auto result = run({"set-default", "log-level", " warning "});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(config()["log_level"], "WARNING");
    // Compares the whole of stdout, which also proves that the demonstration messages go to stderr
    // only.
    EXPECT_EQ(result.out,
              "✓ Log level successfully set to: WARNING\n✓ Logging system initialized\n");
    // With WARNING as the threshold, the DEBUG and INFO messages must be missing while WARNING and
    // ERROR appear.
    EXPECT_EQ(result.err.find("DEBUG level test message"), std::string::npos);
    EXPECT_EQ(result.err.find("INFO - This is an INFO"), std::string::npos);
    EXPECT_NE(result.err.find(" - WARNING - This is a WARNING level test message"),
              std::string::npos);
    EXPECT_NE(result.err.find(" - ERROR - This is an ERROR level test message"), std::string::npos);
    // Lowers the level again, so a stored level can be replaced and not just set once.
    EXPECT_EQ(run({"set-default", "log-level", " debug "}).status, 0);
    EXPECT_EQ(config()["log_level"], "DEBUG");
}

TEST_F(Cli, EmptyLogFilesAreRemovedAtExitAndLogsShowsTheLastRun) {
    run({"version"});  // creates the configuration, which is logged
    ASSERT_EQ(log_file_count(), 1u);
    // Clears the first run's file so that the next count can only come from the run that follows.
    // That run has to create the directory again, or the count would throw.
    fs::remove_all(log_dir());
    run({"version"});  // logs nothing: its file is gone at exit
    EXPECT_EQ(log_file_count(), 0u);
    // Storing a level emits the test messages, which gives this run a log file with content that
    // stays after exit.
    run({"set-default", "log-level", "INFO"});
    ASSERT_EQ(log_file_count(), 1u);
    auto result = run({"logs", "-n", "2"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(" - WARNING - This is a WARNING level test message\n"),
              std::string::npos);
    EXPECT_NE(result.out.find(" - ERROR - This is an ERROR level test message\n"),
              std::string::npos);
    // Two newlines pin the limit of -n 2: the WARNING and ERROR lines are the last two of the log,
    // and nothing else may be printed with them.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);
    // The logs command is a run of its own, but it must not leave another file behind.
    EXPECT_EQ(log_file_count(), 1u);
}

// The table of the audit trail from the file the assistant writes, its
// copy kept by rotation included; a recorded line cannot reach the terminal
// as control sequences.
TEST_F(Cli, LogsAuditPrintsTheNewestEntriesAsATable) {
    const fs::path trail = home / ".local/state/tavik-assistant/audit.log";
    // Has to run before the trail is written, as it checks the answer for a missing trail.
    EXPECT_NE(run({"logs", "--audit"}).out.find("The audit trail is empty ("), std::string::npos);
    // The cast makes a temporary copy, so += yields "audit.log.1" and leaves trail itself
    // unchanged.
    write_text(fs::path(trail) += ".1",
               R"({"time":"2027-01-03T09:00:00+08:00","kind":"command","decision":"ran",)"
               R"("line":"oldest","exit":0})"
               "\n");
    write_text(trail,
               R"({"time":"2027-01-03T09:15:02+08:00","kind":"command","decision":"refused",)"
               R"("line":"dd if=/dev/zero of=/dev/sda"})"
               "\n"
               R"({"time":"2027-01-03T09:16:00+08:00","kind":"tool_step","decision":"confirmed",)"
               R"("agent":"ops","tool":"restart_service"})"
               "\n"
               R"({"time":"2027-01-03T09:17:00+08:00","kind":"command","decision":"ran",)"
               R"("line":"printf '\u001b]0;x\u0007'\necho done","exit":1})"
               "\n");
    auto result = run({"logs", "--audit", "-n", "3"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Time                       Decision   Exit  Command line\n"
              "2027-01-03T09:15:02+08:00  refused    -     dd if=/dev/zero of=/dev/sda\n"
              "2027-01-03T09:16:00+08:00  confirmed  -     ops: restart_service\n"
              "2027-01-03T09:17:00+08:00  ran        1     printf '' ⏎ echo done\n");
    // The trail holds three entries, so the fourth can only come from the rotated copy.
    EXPECT_NE(run({"logs", "--audit", "-n", "4"}).out.find("  oldest\n"), std::string::npos);
    // Nothing exists under this directory, so the answer names the path that was looked up, which
    // shows that the variable overrides the default under HOME.
    env["XDG_STATE_HOME"] = (home / "elsewhere").string();
    EXPECT_NE(run({"logs", "--audit"}).out.find("elsewhere/tavik-assistant/audit.log"),
              std::string::npos);
}

// A log written before its writer escaped anything still holds raw
// sequences; `logs` shows them as text and never sends them to the terminal.
TEST_F(Cli, LogsNeverPrintsTerminalSequences) {
    run({"version"});  // the configuration exists: `logs` itself logs nothing
    fs::remove_all(log_dir());
    fs::create_directories(log_dir());
    std::time_t now = std::time(nullptr);
    char name[64];
    // Builds a name with today's local date, such as tavik-assistant-20270103-000000.log. That is
    // 35 characters, well within the buffer.
    std::strftime(name, sizeof name, "tavik-assistant-%Y%m%d-000000.log", std::localtime(&now));
    // The bytes c2 9b are UTF-8 for U+009B, the one-character form of ESC [. The literal is split
    // before "2J" because a hex escape takes in every hex digit that follows, so "\x9b2" would be
    // read as one number.
    write_text(log_dir() / name,
               "2025-01-01 00:00:00,000 - x - INFO - name \x1b]0;owned\x07 \x1b]52;c;ZXZpbA==\x07 "
               "\xc2\x9b"
               "2J end\n");
    auto result = run({"logs"});
    EXPECT_EQ(result.status, 0);
    // Both forms must be absent: the ESC byte and the encoded U+009B, which holds no ESC and would
    // pass the first check. The two checks after them make sure that the text around the sequences
    // survives.
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\xc2\x9b"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" - INFO - name "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" end\n"), std::string::npos) << result.out;
}

TEST_F(Cli, CompletionInstallsForTheGivenOrDetectedShell) {
    env["SHELL"] = "/bin/bash";
    auto result = run({"completion"});
    EXPECT_EQ(result.status, 0) << result.err;
    auto path = home / ".local/share/bash-completion/completions/tavik-assistant";
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(result.out.rfind("✓ Completion installed to: " + path.string() + "\n", 0), 0u);
    EXPECT_NE(result.out.find("source \"" + path.string() + "\""), std::string::npos);

    // An undetectable shell is a usage error with status 2. The variable keeps this value, so the
    // fish run below shows that a named shell needs no detection.
    env["SHELL"] = "/usr/bin/tcsh";
    result = run({"completion"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "Unable to detect current shell. Please specify one of: bash, zsh, fish\n");
    EXPECT_EQ(run({"completion", "fish"}).status, 0);
    EXPECT_TRUE(fs::exists(home / ".config/fish/completions/tavik-assistant.fish"));

    // A regular file stands where a directory is needed. Unlike a permission bit, this stops root
    // too, so the test does not depend on the account that runs it.
    write_text(home / "blocked", "");
    env["XDG_DATA_HOME"] = (home / "blocked").string();
    result = run({"completion", "zsh"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("blocked"), std::string::npos) << result.err;
}

TEST_F(Cli, UnusableLogLevelInTheFileWarnsAndFallsBackToDebug) {
    // Creates a complete configuration first, so that the log level is the only value changed
    // below.
    run({"version"});
    auto json = config();
    json["log_level"] = "VERBOSE";
    write_text(config_file(), json.dump());
    auto result = run({"logs"});
    EXPECT_EQ(result.status, 0);
    // English, as the environment asks.
    EXPECT_NE(result.err.find("Warning: failed to read the log level setting: 'VERBOSE' is not a "
                              "log level, using the default level DEBUG\n"),
              std::string::npos)
        << result.err;
}

TEST_F(Cli, UnwritableHomeStillAnswersAndReportsClearly) {
    // Files in place of the directories make both the configuration and the logs impossible to
    // write, whatever rights the test has.
    write_text(home / ".config", "a file where a directory should be");
    write_text(home / ".cache", "likewise");
    auto result = run({"version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "tavik-assistant 2.0.0\n");
    EXPECT_NE(result.err.find("configuration could not be saved"), std::string::npos);
    // Here saving is the whole purpose of the command, so the same obstacle that only warned for
    // version gives status 1.
    result = run({"set-default", "locale", "en_US"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 3) << result.err;
    // The obstacle must still be there unchanged: the program may not remove or overwrite it to
    // make room.
    EXPECT_EQ(read_text(home / ".config"), "a file where a directory should be");
}

TEST_F(Cli, BrokenConfigurationIsKeptAsACopyWhenReplaced) {
    // The file has to be broken before the first run. That run replaces it with defaults, whose
    // locale comes from LANG, and keeps the old text under the .invalid name.
    write_text(config_file(), "{ broken");
    EXPECT_EQ(run({"version"}).status, 0);
    EXPECT_EQ(read_text(home / ".config/tavik-assistant/config.json.invalid"), "{ broken");
    EXPECT_EQ(config()["locale"], "en_US");
}

}  // namespace
}  // namespace tavik::cli
