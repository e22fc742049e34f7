// The input line's history: what is kept, how it survives a restart and a
// hostile file, and how Up and Down walk it.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "log/manager.hpp"
#include "support/support.hpp"
#include "tool/input_history.hpp"

namespace tavik::tool {
namespace {
namespace fs = std::filesystem;
using tavik::testing::mode_of;
using tavik::testing::read_text;
using tavik::testing::TempDir;
using tavik::testing::write_text;

// Returns copies, so the result stays valid when the history is a temporary, as in the test of the
// spoilt file.
std::vector<std::string> entries_of(const InputHistory& history) {
    return {history.entries().begin(), history.entries().end()};
}

TEST(InputHistory, KeepsWhatAShellKeepsAcrossARestart) {
    TempDir dir;
    const fs::path file = dir / "state" / "history";
    {
        InputHistory history(file);
        // Of the nine lines added, four survive. The immediate repeat is stored once; the line
        // with a leading space, the empty one, the one with an invalid UTF-8 byte and the one with
        // a NUL are dropped. The embedded newline and the backslashes must come back unchanged,
        // which needs escaping in a file that holds one entry per line.
        for (std::string line : {"ls -l", "ls -l", " export TOKEN=s3cret", "why\nis it slow?",
                                 "back\\slash \\n", "", "bad \xff byte", "df -h"})
            history.add(line);
        // The length 8 is 3+1+4. Without it the string would end at the NUL and "nul" would be
        // stored as a normal line.
        history.add(std::string("nul\0byte", 8));
    }
    // The first history is destroyed by now, so these entries can come only from the file.
    InputHistory reloaded(file);
    EXPECT_EQ(entries_of(reloaded),
              (std::vector<std::string>{"ls -l", "why\nis it slow?", "back\\slash \\n", "df -h"}));
    // Looks at the raw file, since a secret could be absent from the entries and still have
    // reached the disk.
    EXPECT_EQ(read_text(file).find("s3cret"), std::string::npos);
    EXPECT_EQ(mode_of(file), 0600);
    EXPECT_EQ(mode_of(file.parent_path()), 0700);
}

TEST(InputHistory, KeepsTheNewestThousandAndTheLinesOfAnotherRun) {
    TempDir dir;
    const fs::path file = dir / "history";
    InputHistory first(file);
    // Opened before `first` adds anything, so `second` starts without those lines. Its later `add`
    // must merge with what the file holds by then instead of writing back its own older view.
    InputHistory second(file);
    for (int i = 0; i < 1005; ++i)
        first.add("echo " + std::to_string(i));
    second.add("from the other run");
    InputHistory reloaded(file);
    ASSERT_EQ(reloaded.entries().size(), InputHistory::MAX_ENTRIES);
    // The two runs add 1005+1=1006 lines, and with room for 1000 the oldest six, "echo 0" to "echo
    // 5", fall out.
    EXPECT_EQ(reloaded.entries().front(), "echo 6");
    EXPECT_EQ(reloaded.entries().back(), "from the other run");
}

// A file we could not have written is ignored with one warning, however
// many lines follow; a link (even to a file of our own) or a special file is
// never read, and nothing is ever written through a link.
TEST(InputHistory, IgnoresCorruptAndPlantedFilesWithOneWarning) {
    // The sink holds up to 100 messages, far more than one warning for each case, so its size
    // keeps growing and can be compared before and after.
    auto warnings = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
    warnings->set_level(spdlog::level::warn);
    // Loggers are shared by name; this must be the name the history logs under, or the sink would
    // see nothing.
    auto logger = log::get_logger("tavik.tool.input_history");
    logger->sinks().push_back(warnings);

    struct Case {
        const char* name;
        std::function<void(const fs::path& file, const fs::path& victim)> plant;
    };
    // One bad escape rejects the whole file, including the good line "ok" before it. The length 4
    // keeps the NUL inside the binary sample. A plain read of the fifo would wait for a writer,
    // and one of /dev/zero would never end, so those rows also guard against a hang.
    const Case cases[] = {
        {"bad escape", [](auto& f, auto&) { write_text(f, "ok\nbroken \\q\n"); }},
        {"binary", [](auto& f, auto&) { write_text(f, std::string("a\0b\n", 4)); }},
        {"oversized", [](auto& f, auto&) { write_text(f, std::string(9 * 1024 * 1024, 'x')); }},
        {"fifo", [](auto& f, auto&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"link to a device", [](auto& f, auto&) { fs::create_symlink("/dev/zero", f); }},
        {"link to a file of our own",
         [](auto& f, auto& victim) {
             write_text(victim, "victim\n");
             fs::create_symlink(victim, f);
         }},
        {"link to another user's file",
         [](auto& f, auto& victim) {
             write_text(victim, "victim\n");
             ASSERT_EQ(::chown(victim.c_str(), 65534, 65534), 0) << "needs root";
             fs::create_symlink(victim, f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another user needs root, so this row is skipped for ordinary users.
        if (std::string(c.name) == "link to another user's file" && ::geteuid() != 0)
            continue;
        TempDir dir;
        const fs::path file = dir / "history";
        c.plant(file, dir / "victim");
        // Earlier cases have left their warnings in the sink, so only the difference counts.
        const std::size_t warned = warnings->last_raw().size();
        InputHistory history(file);
        EXPECT_TRUE(history.entries().empty());
        history.add("uptime");
        history.add("df -h");
        EXPECT_EQ(entries_of(history), (std::vector<std::string>{"uptime", "df -h"}));
        // Loading and both additions together may log just one warning.
        EXPECT_EQ(warnings->last_raw().size(), warned + 1);
        // The victim exists only in the rows that link to it; its text must survive both
        // additions.
        if (fs::exists(dir / "victim")) {
            EXPECT_EQ(read_text(dir / "victim"), "victim\n");
        }
    }
    // The logger outlives this test and would otherwise go on filling the sink.
    std::erase(logger->sinks(), warnings);
}

// What the run holds is never lost to a file spoilt behind its back.
TEST(InputHistory, AFileSpoiltSinceTheStartIsReplacedByWhatTheRunKnows) {
    TempDir dir;
    const fs::path file = dir / "history";
    InputHistory history(file);
    history.add("uptime");
    history.add("df -h");
    // The file is damaged after two lines were saved. The next `add` cannot merge with it, so all
    // three lines must be written from memory.
    write_text(file, "broken \\q\n");
    history.add("free -m");
    EXPECT_EQ(entries_of(InputHistory(file)),
              (std::vector<std::string>{"uptime", "df -h", "free -m"}));
}

TEST(InputHistory, WithoutAPlaceKeepsTheLinesOfThisRun) {
    // Braces are needed here: with parentheses the line would declare a function.
    InputHistory history{fs::path()};
    history.add("uptime");
    EXPECT_EQ(entries_of(history), std::vector<std::string>{"uptime"});
}

TEST(HistoryCursor, WalksUpAndDownWithThePrefixTyped) {
    TempDir dir;
    InputHistory history(dir / "history");
    for (const char* line :
         {"systemctl status nginx", "ls /var/log", "systemctl restart nginx", "df -h"})
        history.add(line);

    // What each key shows, starting from an input holding `typed`; absent: the
    // input keeps its text.
    struct Step {
        enum Key { up, down, escape } key;
        std::optional<std::string> shown;
    };
    struct Case {
        const char* typed;
        std::vector<Step> steps;
    };
    // For "sys", the second Up skips "ls /var/log" because it lacks the prefix. The third finds
    // nothing and leaves the position alone, so Down goes to the restart line and then back to
    // "sys". Down past the newest entry restores the typed text once; after that, as after a
    // second Escape, there is nothing to show.
    const Case cases[] = {
        {"",
         {{Step::up, "df -h"},
          {Step::up, "systemctl restart nginx"},
          {Step::down, "df -h"},
          {Step::down, ""},
          {Step::down, std::nullopt}}},
        {"sys",
         {{Step::up, "systemctl restart nginx"},
          {Step::up, "systemctl status nginx"},
          {Step::up, std::nullopt},
          {Step::down, "systemctl restart nginx"},
          {Step::down, "sys"}}},
        {"sys",
         {{Step::up, "systemctl restart nginx"},
          {Step::escape, "sys"},
          {Step::escape, std::nullopt}}},
        {"nothing like it", {{Step::up, std::nullopt}, {Step::down, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        HistoryCursor cursor(history);
        std::string input = c.typed;
        for (const auto& step : c.steps) {
            std::optional<std::string> shown = step.key == Step::up     ? cursor.older(input)
                                               : step.key == Step::down ? cursor.newer(input)
                                                                        : cursor.leave();
            EXPECT_EQ(shown, step.shown);
            // The shown text is passed back on the next key, as a real input line would do. That
            // lets the cursor tell an untouched recall from an edited one and keep searching for
            // the first prefix.
            if (shown)
                input = *shown;
        }
    }
}

TEST(HistoryCursor, AnEditedRecallStartsANewSearchFromItsText) {
    TempDir dir;
    InputHistory history(dir / "history");
    for (const char* line : {"ping a", "ls", "ping b"})
        history.add(line);
    HistoryCursor cursor(history);
    ASSERT_EQ(cursor.older(""), "ping b");
    // The user turned the recalled line into "ls" and asks again.
    EXPECT_EQ(cursor.older("l"), "ls");
    // The new search also replaces the remembered text: leaving it gives "l", not the empty input
    // of the first search.
    EXPECT_EQ(cursor.newer("ls"), "l");
}

}  // namespace
}  // namespace tavik::tool
