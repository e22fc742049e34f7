/*
 * Checks write_file_atomic on ordinary paths: creating parents, replacing content, following a
 * link, and failing without damage. Each test works in its own temporary directory and looks at
 * the content, the mode and what else is left there.
 */
#include "sys/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace tavik::sys {
namespace {
namespace fs = std::filesystem;
using tavik::testing::mode_of;
using tavik::testing::read_text;
using tavik::testing::TempDir;
using tavik::testing::write_text;

TEST(WriteFileAtomic, CreatesParentsAndUsesTheModeForNewFiles) {
    TempDir dir;
    auto target = dir / "a/b/config.json";
    write_file_atomic(target, "{}", 0600);
    EXPECT_EQ(read_text(target), "{}");
    EXPECT_EQ(mode_of(target), 0600u);
    // Nothing but the target is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
              1);
}

// The new text is shorter than the old, so any leftover tail would show. The given mode also
// applies to an existing file: 0644 becomes 0600.
TEST(WriteFileAtomic, ReplacesContentAndNarrowsAWiderFileToTheMode) {
    TempDir dir;
    auto target = dir / "file";
    write_text(target, "old content that is longer");
    ::chmod(target.c_str(), 0644);
    write_file_atomic(target, "new", 0600);
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
}

// The content must land in the link's target. Putting the new file at the link's own path would
// turn the link into a regular file and leave the target old.
TEST(WriteFileAtomic, FollowsASymbolicLinkAndKeepsIt) {
    TempDir dir;
    write_text(dir / "real/config.json", "old");
    fs::create_directories(dir / "home");
    fs::create_symlink(dir / "real/config.json", dir / "home/config.json");
    write_file_atomic(dir / "home/config.json", "new", 0600);
    EXPECT_TRUE(fs::is_symlink(dir / "home/config.json"));
    EXPECT_EQ(read_text(dir / "real/config.json"), "new");
}

TEST(WriteFileAtomic, FailsWithoutTouchingTheFileWhenTheDirectoryIsUnusable) {
    TempDir dir;
    write_text(dir / "blocker", "a file where a directory should be");
    EXPECT_THROW(write_file_atomic(dir / "blocker/config.json", "x", 0600), fs::filesystem_error);
    EXPECT_EQ(read_text(dir / "blocker"), "a file where a directory should be");
}

// Replacing a file by rename needs write permission on the directory only, so a 0400 file in a
// writable directory is protected only if the file's own permission is checked too.
TEST(WriteFileAtomic, RefusesToReplaceAFileItMayNotWrite) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    TempDir dir;
    write_text(dir / "file", "keep me");
    ::chmod((dir / "file").c_str(), 0400);
    EXPECT_THROW(write_file_atomic(dir / "file", "x", 0600), fs::filesystem_error);
    EXPECT_EQ(read_text(dir / "file"), "keep me");
}

}  // namespace
}  // namespace tavik::sys
