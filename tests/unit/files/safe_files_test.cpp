// The file primitives under planted links, special files and crowded names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "sys/files.hpp"

namespace tavik::sys {
namespace {
namespace fs = std::filesystem;
using tavik::testing::mode_of;
using tavik::testing::read_text;
using tavik::testing::TempDir;
using tavik::testing::write_text;

// What a planted entry at the path under test is.
enum class Planted { fifo, link_to_device, link_to_victim, large_file, hard_link_to_victim };

// Builds one entry of the given kind at the path under test. The ASSERT macro inside returns from
// this helper only, so it must stay void, and a failed mkfifo marks the test as failed without
// ending the caller.
void plant(Planted kind, const fs::path& at, const fs::path& victim) {
    switch (kind) {
        case Planted::fifo:
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            break;
        case Planted::link_to_device:
            fs::create_symlink("/dev/zero", at);
            break;
        case Planted::link_to_victim:
            fs::create_symlink(victim, at);
            break;
        case Planted::large_file:
            // Two MiB, twice the 1048576-byte limit the read test passes. The content is harmless,
            // so only the size can be the reason for a refusal.
            write_text(at, std::string(2 * 1024 * 1024, ' '));
            break;
        case Planted::hard_link_to_victim:
            fs::create_hard_link(victim, at);
            break;
    }
}

// Each case plants one entry and expects an exception whose text names the reason. A plain
// blocking open of a FIFO waits for a writer that never comes, and /dev/zero reports no useful
// size and never ends, so the file type has to be settled before any reading.
TEST(ReadRegularFile, RefusesEverythingButASmallRegularFileWithoutBlocking) {
    struct Case {
        Planted kind;
        Links links;
        const char* reason;
    };
    const Case cases[] = {
        {Planted::fifo, Links::follow, "not a regular file"},
        {Planted::link_to_device, Links::follow, "not a regular file"},
        {Planted::link_to_victim, Links::refuse, "symbolic link"},
        {Planted::large_file, Links::follow, "larger than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_text(dir / "victim", "secret");
        plant(c.kind, dir / "config.json", dir / "victim");
        try {
            read_regular_file(dir / "config.json", 1024 * 1024, c.links);
            // Reached only if the call returned. ADD_FAILURE records the failure without throwing,
            // so the handler below cannot swallow it.
            ADD_FAILURE() << "read a refused file, case " << static_cast<int>(c.kind);
        } catch (const fs::filesystem_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // The accepted side: with Links::follow a link to a regular file is read through, which shows
    // that the refusals above depend on the target and on the link policy.
    TempDir dir;
    write_text(dir / "real", "{\"a\": 1}");
    fs::create_symlink(dir / "real", dir / "link");
    EXPECT_EQ(read_regular_file(dir / "link", 1024, Links::follow), "{\"a\": 1}");
    // The text is exactly 8 bytes long, so a limit of 8 still passes and a limit of 7 throws: the
    // limit is inclusive.
    EXPECT_EQ(read_regular_file(dir / "real", 8, Links::refuse), "{\"a\": 1}");
    EXPECT_THROW(read_regular_file(dir / "real", 7, Links::refuse), fs::filesystem_error);
}

TEST(WriteFileAtomic, WritesThroughALinkOnlyToARegularFileOfTheUser) {
    struct Case {
        const char* name;
        // Each case brings its own set-up because the victim has to be changed or left out in
        // different ways before the link is made.
        std::function<void(const fs::path& link, const fs::path& victim)> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"another user's file",
         [](const fs::path& link, const fs::path& victim) {
             // Changes the owner of the victim itself, before the link exists. Adding one to the
             // effective user id is enough to get an id that differs from the caller's.
             ASSERT_EQ(::lchown(victim.c_str(), ::geteuid() + 1, ::getegid()), 0);
             fs::create_symlink(victim, link);
         },
         "owned by another user"},
        {"a device",
         [](const fs::path& link, const fs::path&) { fs::create_symlink("/dev/null", link); },
         "other than a regular file"},
        {"nowhere",
         [](const fs::path& link, const fs::path& victim) {
             // Points at a name that is never created, so the link dangles. The write must fail
             // here and not create the missing target.
             fs::create_symlink(victim.string() + ".missing", link);
         },
         "leads nowhere"},
    };
    for (const auto& c : cases) {
        // The case is chosen by its name, so renaming it in the table without changing this test
        // would make the lchown fail for ordinary users.
        if (std::string(c.name) == "another user's file" && ::geteuid() != 0)
            continue;  // only the super-user can give a file away
        TempDir dir;
        write_text(dir / "victim", "keep me");
        c.plant(dir / "config.json", dir / "victim");
        try {
            write_file_atomic(dir / "config.json", "{}", 0600);
            ADD_FAILURE() << "wrote through a link to " << c.name;
        } catch (const fs::filesystem_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // A refusal has to leave both ends alone: the victim keeps its content, and the link is
        // neither replaced by a regular file nor removed.
        EXPECT_EQ(read_text(dir / "victim"), "keep me") << c.name;
        EXPECT_TRUE(fs::is_symlink(dir / "config.json")) << c.name;
    }
}

// Follows one directory through successive moves, so the order of the steps matters: each call
// depends on which names the earlier ones have taken. With a limit of 3 the candidates are
// config.json.invalid, then .1, then .2.
TEST(MoveAside, NeverOverwritesAnEarlierCopyOrFollowsAPlantedName) {
    TempDir dir;
    const fs::path file = dir / "config.json";
    write_text(dir / "victim", "keep me");
    fs::create_symlink(dir / "victim", dir / "config.json.invalid");

    write_text(file, "first");
    ::chmod(file.c_str(), 0644);
    // The plain name is taken by the planted link, so the first copy gets .1. The file was 0644
    // before the move and must be 0600 after it.
    EXPECT_EQ(move_aside(file, ".invalid", 3), dir / "config.json.invalid.1");
    EXPECT_EQ(mode_of(dir / "config.json.invalid.1"), 0600u);
    write_text(file, "second");
    EXPECT_EQ(move_aside(file, ".invalid", 3), dir / "config.json.invalid.2");
    // The source name is free again after the call, which is why the test can write the next file
    // at the same path.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_text(dir / "victim"), "keep me");

    // All names taken: the oldest (the planted link) gives way, never the file it names.
    struct timespec old_times[2] = {{1, 0}, {1, 0}};
    ::utimensat(AT_FDCWD, (dir / "config.json.invalid").c_str(), old_times, AT_SYMLINK_NOFOLLOW);
    write_text(file, "third");
    // The link's own times were set to one second after the epoch, without following it, so it is
    // older than .1 and .2 and its name is the one reused.
    EXPECT_EQ(move_aside(file, ".invalid", 3), dir / "config.json.invalid");
    // Reading follows links, so a link still in place would yield "keep me" here. Getting "third"
    // shows that the entry itself was replaced.
    EXPECT_EQ(read_text(dir / "config.json.invalid"), "third");
    EXPECT_EQ(read_text(dir / "config.json.invalid.1"), "first");
    EXPECT_EQ(read_text(dir / "config.json.invalid.2"), "second");
    EXPECT_EQ(read_text(dir / "victim"), "keep me");

    // A special file is moved, not opened.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // The .fifo suffix starts a fresh set of names, so nothing has to give way. No process has the
    // other end open, so a plain blocking open would hang the test.
    fs::path fifo_copy = move_aside(file, ".fifo", 3);
    EXPECT_TRUE(fs::is_fifo(fifo_copy));
}

TEST(OpenPrivateAppend, RefusesPlantedEntriesAndCreatesPrivateFiles) {
    // The hard link is the subtle case: it looks like an ordinary regular file of the user, and
    // only its link count gives away that a second name shares the content.
    const Planted refused[] = {Planted::link_to_victim, Planted::fifo,
                               Planted::hard_link_to_victim};
    for (auto kind : refused) {
        TempDir dir;
        write_text(dir / "victim", "keep me");
        plant(kind, dir / "app.log", dir / "victim");
        // The close is there for the unexpected success: if the open returns a descriptor, it is
        // not leaked. When the open throws, close is never called.
        EXPECT_THROW(::close(open_private_append(dir / "app.log")), fs::filesystem_error)
            << static_cast<int>(kind);
        EXPECT_EQ(read_text(dir / "victim"), "keep me");
    }
    TempDir dir;
    int fd = open_private_append(dir / "new.log");
    ASSERT_EQ(::write(fd, "a\n", 2), 2);
    ::close(fd);
    EXPECT_EQ(mode_of(dir / "new.log"), 0600u);
    ::chmod((dir / "new.log").c_str(), 0644);
    // The mode was widened to 0644 in between. Opening again has to narrow it to 0600 and keep
    // what is there, so the file ends up with both lines in order.
    fd = open_private_append(dir / "new.log");
    ASSERT_EQ(::write(fd, "b\n", 2), 2);
    ::close(fd);
    EXPECT_EQ(read_text(dir / "new.log"), "a\nb\n");
    EXPECT_EQ(mode_of(dir / "new.log"), 0600u);
}

// Missing parents are created along the way, and a directory that already exists is narrowed from
// 0755 back to 0700 by the same call.
TEST(EnsurePrivateDirectory, CreatesNarrowsAndRefusesALink) {
    TempDir dir;
    ensure_private_directory(dir / "a/b/logs");
    EXPECT_EQ(mode_of(dir / "a/b/logs"), 0700u);
    ::chmod((dir / "a/b/logs").c_str(), 0755);
    ensure_private_directory(dir / "a/b/logs");
    EXPECT_EQ(mode_of(dir / "a/b/logs"), 0700u);

    fs::create_directories(dir / "elsewhere");
    ::chmod((dir / "elsewhere").c_str(), 0755);
    fs::create_symlink(dir / "elsewhere", dir / "linked");
    EXPECT_THROW(ensure_private_directory(dir / "linked"), fs::filesystem_error);
    // The target still has 0755, so the refusal comes before any change of mode could reach it
    // through the link.
    EXPECT_EQ(mode_of(dir / "elsewhere"), 0755u);
}

TEST(FileLock, CreatesAPrivateLockFileAndRefusesALink) {
    TempDir dir;
    { FileLock lock(dir / "config.json.lock"); }
    // The lock has been released by the end of the inner block, yet the mode is checked
    // afterwards: the lock file stays on disk once it is unlocked.
    EXPECT_EQ(mode_of(dir / "config.json.lock"), 0600u);
    write_text(dir / "victim", "keep me");
    fs::create_symlink(dir / "victim", dir / "other.lock");
    EXPECT_THROW(FileLock(dir / "other.lock"), fs::filesystem_error);
}

}  // namespace
}  // namespace tavik::sys
