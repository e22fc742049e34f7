// The audit trail on real files: what one entry holds, that it lands only in
// a private file of our own, and that it rotates.
#include "log/audit.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "log/manager.hpp"
#include "support/support.hpp"

namespace tavik::log {
namespace {
namespace fs = std::filesystem;
using tavik::testing::mode_of;
using tavik::testing::read_text;
using tavik::testing::TempDir;
using tavik::testing::write_text;

// Writes records through AuditTrail to real files in temporary directories and reads them back. A
// CommandAudit or ToolStepAudit becomes one JSON object on a line of its own, and
// read_audit_entries returns such lines as text, oldest first, for the tests to parse. Around that
// round trip the tests check masking and file modes, places that must get no record, rotation,
// damaged input, and how the path follows HOME and XDG_STATE_HOME.
std::vector<nlohmann::json> entries_of(const fs::path& file) {
    std::vector<nlohmann::json> out;
    for (const auto& line : read_audit_entries(file, 1000))
        out.push_back(nlohmann::json::parse(line));
    return out;
}

TEST(AuditTrail, OneEntryPerDecisionInAPrivateFileWithoutSecrets) {
    TempDir dir;
    // Neither directory below the temporary one exists yet, so the trail has to create them, and
    // the mode of the parent is its own doing.
    const fs::path file = dir / "state/tavik-assistant/audit.log";
    // This key stands bare at the end of the command, with nothing around it to give it away, so
    // it is registered before the record is made. The other secrets looked for below stand in
    // telling places: a bearer header, the login part of a URL and a password= value.
    add_secret("sk-audit-test-key-123");
    AuditTrail trail(file);
    trail.record(
        CommandAudit{"curl -H 'Authorization: Bearer abc.def' -u bob:pw123 "
                     "https://x:hunter2@h/ --data password=s3cret sk-audit-test-key-123",
                     AuditDecision::confirmed,
                     {"writes directly to the block device /dev/sda"},
                     3,
                     1.25});
    // A blocked command never ran, so it has neither exit status nor duration; the entry then
    // leaves "exit" out instead of writing null.
    trail.record(CommandAudit{"ls", AuditDecision::blocked, {}, std::nullopt, std::nullopt});
    // Parameters are passed by name, without values, so "password" is no secret here and is
    // expected back unchanged.
    trail.record(ToolStepAudit{
        "ops", "restart_service", "high", AuditDecision::refused, {"unit", "password"}});

    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    const std::string text = read_text(file);
    for (const char* secret : {"abc.def", "hunter2", "s3cret", "sk-audit-test-key-123"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    const auto entries = entries_of(file);
    ASSERT_EQ(entries.size(), 3u);
    const auto& command = entries[0];
    EXPECT_EQ(command["kind"], "command");
    EXPECT_EQ(command["decision"], "confirmed");
    EXPECT_EQ(command["exit"], 3);
    EXPECT_DOUBLE_EQ(command["duration"].get<double>(), 1.25);
    EXPECT_EQ(command["reasons"][0], "writes directly to the block device /dev/sda");
    EXPECT_EQ(command["cwd"], fs::current_path().string());
    EXPECT_FALSE(command["user"].get<std::string>().empty());
    EXPECT_TRUE(command.contains("host"));
    // Local time with its offset: 2027-01-03T09:15:02+08:00.
    const std::string time = command["time"];
    // Date and time take 19 characters and the offset 6, which makes 25. Index 10 is the T and
    // index 22 the colon inside the offset; a time ending in Z would have only 20.
    ASSERT_EQ(time.size(), 25u) << time;
    EXPECT_EQ(time[10], 'T');
    EXPECT_EQ(time[22], ':');
    EXPECT_FALSE(entries[1].contains("exit"));
    EXPECT_EQ(entries[2]["kind"], "tool_step");
    EXPECT_EQ(entries[2]["tool"], "restart_service");
    EXPECT_EQ(entries[2]["parameters"], nlohmann::json({"unit", "password"}));
}

// A planted link or a FIFO in the trail's place gets no record, the writer
// does not hang, and the failure is reported once, however often it recurs.
TEST(AuditTrail, RefusesWhatIsNoFileOfOursAndReportsOnce) {
    for (const std::string planted : {"link", "fifo"}) {
        TempDir dir;
        const fs::path file = dir / "audit.log";
        const fs::path victim = dir / "victim";
        write_text(victim, "precious\n");
        // Opening a FIFO for writing normally blocks until a reader comes, and none does here, so
        // a plain open would hang the test.
        if (planted == "link")
            fs::create_symlink(victim, file);
        else
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        std::vector<std::string> reports;
        AuditTrail trail(file);
        trail.on_failure([&](const std::string& error) { reports.push_back(error); });
        // Each of the three records fails, yet a single report is expected.
        for (int i = 0; i < 3; ++i)
            trail.record(CommandAudit{"ls", AuditDecision::ran, {}, 0, 0.1});
        EXPECT_EQ(reports.size(), 1u) << planted;
        EXPECT_EQ(read_text(victim), "precious\n");
    }
    // Without a home directory there is no place for the trail at all.
    int reports = 0;
    // An empty path is how a missing home directory reaches the trail; the rule of one report
    // holds here too.
    AuditTrail nowhere{fs::path()};
    nowhere.on_failure([&](const std::string&) { ++reports; });
    nowhere.record(CommandAudit{"ls", AuditDecision::ran, {}, 0, 0.1});
    nowhere.record(CommandAudit{"ls", AuditDecision::ran, {}, 0, 0.1});
    EXPECT_EQ(reports, 1);
}

TEST(AuditTrail, RotatesKeepingOneOlderFile) {
    TempDir dir;
    const fs::path file = dir / "audit.log";
    AuditTrail trail(file, 600);
    for (int i = 0; i < 40; ++i)
        trail.record(CommandAudit{"echo " + std::to_string(i), AuditDecision::ran, {}, 0, 0.0});
    // Twice the limit of 600, so the test does not depend on whether the entry that crosses the
    // limit goes in before or after the rotation.
    EXPECT_LT(fs::file_size(file), 1200u);
    EXPECT_TRUE(fs::exists(dir / "audit.log.1"));
    // A further rotation has to replace audit.log.1, not rotate it in turn or count on to a second
    // number.
    EXPECT_FALSE(fs::exists(dir / "audit.log.1.1"));
    EXPECT_FALSE(fs::exists(dir / "audit.log.2"));
    // The newest entries span both files, oldest first.
    const auto last = read_audit_entries(file, 5);
    ASSERT_EQ(last.size(), 5u);
    // The entries run from 0 to 39, so the newest five begin at 35.
    EXPECT_EQ(nlohmann::json::parse(last.front())["line"], "echo 35");
    EXPECT_EQ(nlohmann::json::parse(last.back())["line"], "echo 39");
}

TEST(AuditTrail, ReadingSkipsLinesThatAreNoEntries) {
    TempDir dir;
    const fs::path file = dir / "audit.log";
    // Of five lines two count: the second is no JSON, the third is JSON but not an object, and the
    // last breaks off as an interrupted write would leave it.
    write_text(file, "{\"line\":\"a\"}\nnot json\n[1]\n{\"line\":\"b\"}\n{\"line\":");
    const auto entries = read_audit_entries(file, 10);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(entries[1])["line"], "b");
    // A missing file reads as an empty trail, not as an error.
    EXPECT_TRUE(read_audit_entries(dir / "missing.log", 10).empty());
}

TEST(AuditTrail, LivesInTheStateDirectory) {
    tavik::testing::ScopedEnv home("HOME", "/h");
    {
        // Ends with its block, so the cases below start without this value.
        tavik::testing::ScopedEnv state("XDG_STATE_HOME", "/s");
        EXPECT_EQ(audit_log_path(), fs::path("/s/tavik-assistant/audit.log"));
    }
    // Unset, empty or relative: the default below the home directory.
    for (const char* state : {"", "relative/state"}) {
        // A relative value, if used, would make the trail's place depend on the working directory.
        tavik::testing::ScopedEnv ignored("XDG_STATE_HOME", state);
        EXPECT_EQ(audit_log_path(), fs::path("/h/.local/state/tavik-assistant/audit.log"));
    }
}

}  // namespace
}  // namespace tavik::log
