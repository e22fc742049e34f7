/*
 * Reads, replaces, moves aside, appends to and locks files through POSIX calls, and turns their
 * failures into filesystem_error with the path and error code. Where a file is opened by name, its
 * type is checked with fstat on the descriptor, since the name may lead elsewhere a moment later.
 * A replacement goes through writable_target, which settles the real path, then write_file_atomic,
 * which fills a temporary beside it and renames. Descriptors sit in an OwnedFd, so a throw halfway
 * closes them; open_private_append and FileLock release theirs only after the last check.
 */
#include "sys/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <optional>
#include <system_error>

#include "sys/owned_fd.hpp"

namespace tavik::sys {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Reads errno on entry, so call it directly after the failed call, before anything else can
// overwrite the value.
[[noreturn]] void fail_errno(const std::string& what, const fs::path& path) {
    fail(what, path, errno);
}

// A bare name such as "notes.txt" has an empty parent path, which stat and create_directories
// cannot use, so it becomes ".".
fs::path directory_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// The super-user writing into another user's directory (sudo keeps HOME)
// hands new files to that user, or the user could no longer use them.
void give_to_directory_owner(int fd, const fs::path& dir) {
    if (::geteuid() != 0)
        return;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && st.st_uid != 0) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Still usable by its creator; the owner is only a convenience.
        }
    }
}

}  // namespace

// The type is checked twice: by name before the open, and on the descriptor after it, in case the
// name was swapped in between.
std::string read_regular_file(const fs::path& path, std::size_t max_bytes, Links links) {
    // Look before opening: opening a device can have effects of its own.
    struct stat st {};
    int looked = links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (looked != 0)
        fail_errno("cannot open file", path);
    if (S_ISLNK(st.st_mode))
        fail("is a symbolic link, refused", path, ELOOP);
    if (!S_ISREG(st.st_mode))
        fail("is not a regular file, refused", path, EINVAL);

    // If a FIFO takes the file's place after the first look, O_NONBLOCK keeps the open from
    // hanging; O_NOCTTY keeps a terminal from becoming the controlling one.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::refuse)
        flags |= O_NOFOLLOW;
    OwnedFd file(::open(path.c_str(), flags));
    if (file.get() < 0)
        fail_errno("cannot open file", path);
    if (::fstat(file.get(), &st) != 0)
        fail_errno("cannot read file", path);
    if (!S_ISREG(st.st_mode))
        fail("is not a regular file, refused", path, EINVAL);
    const std::string too_large = "is larger than " + std::to_string(max_bytes) + " bytes, refused";
    if (static_cast<std::size_t>(st.st_size) > max_bytes)
        fail(too_large, path, EFBIG);

    std::string content;
    // The spare byte lets the read that finds the end of file happen without growing the buffer.
    // The size is only a first guess: with a limit of 150 and a reported size of 100, the buffer
    // starts at 101 and, if the file has grown, goes to min(202, 151) = 151. Filling all 151
    // proves the file too large.
    content.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            if (content.size() > max_bytes)
                fail(too_large, path, EFBIG);
            content.resize(std::min(content.size() * 2, max_bytes + 1));
        }
        ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail_errno("cannot read file", path);
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    if (used > max_bytes)
        fail(too_large, path, EFBIG);
    content.resize(used);
    return content;
}

fs::path writable_target(const fs::path& path) {
    struct stat st {};
    // lstat sees a dangling link as existing, so ENOENT here means that the name itself or a
    // directory above it is missing; write_file_atomic creates such directories afterwards.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return path;
        fail_errno("cannot examine file", path);
    }
    if (!S_ISLNK(st.st_mode))
        return path;
    std::error_code ec;
    // Resolves the whole chain of links, so the checks below look at the final file and the rename
    // replaces that file while the links stay in place.
    fs::path target = fs::canonical(path, ec);
    if (ec)
        fail("is a symbolic link that leads nowhere, refusing to write through it", path,
             ec.value());
    if (::lstat(target.c_str(), &st) != 0)
        fail_errno("cannot examine the target of the symbolic link", path);
    if (!S_ISREG(st.st_mode))
        fail(
            "is a symbolic link to something other than a regular file, refusing to write "
            "through it",
            path, EINVAL);
    if (st.st_uid != ::geteuid())
        fail("is a symbolic link to a file owned by another user, refusing to write through it",
             path, EPERM);
    return target;
}

// Until the rename the target is untouched, so a failure at any earlier step leaves the old
// content in place and the cleanup object removes the temporary.
void write_file_atomic(const fs::path& requested, std::string_view content, mode_t mode) {
    const fs::path path = writable_target(requested);
    const fs::path dir = directory_of(path);
    fs::create_directories(dir);

    struct stat existing {};
    const bool exists = ::lstat(path.c_str(), &existing) == 0;
    if (exists) {
        if (!S_ISREG(existing.st_mode))
            fail("is not a regular file, refusing to replace it", path, EINVAL);
        // Renaming would replace even a file we may not write (one left behind
        // by a run under sudo, say); refuse as a plain write would.
        if (::access(path.c_str(), W_OK) != 0)
            fail_errno("cannot write file", path);
    }

    // The temporary for "/a/conf" is "/a/.conf.XXXXXX", with the X's filled in by mkstemp. It must
    // share the target's directory because rename cannot cross file systems.
    std::string temp_name = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    OwnedFd temp(::mkstemp(temp_name.data()));  // O_CREAT | O_EXCL, never an existing file
    if (temp.get() < 0)
        fail_errno("cannot create temporary file", path);
    struct RemoveUnlessRenamed {
        std::string name;
        ~RemoveUnlessRenamed() {
            if (!name.empty())
                ::unlink(name.c_str());
        }
    } cleanup{temp_name};

    // A rewrite under the super-user keeps the old owner and group, while a new file takes those
    // of its directory. The mode is set afterwards, since a change of owner may clear set-id bits.
    if (exists && ::geteuid() == 0) {
        if (::fchown(temp.get(), existing.st_uid, existing.st_gid) != 0)
            fail_errno("cannot keep the owner of", path);
    } else if (!exists) {
        give_to_directory_owner(temp.get(), dir);
    }
    if (::fchmod(temp.get(), mode) != 0)
        fail_errno("cannot set permissions", path);

    const char* data = content.data();
    size_t left = content.size();
    // write may accept only part of the data, so the loop goes on from where it stopped.
    while (left > 0) {
        ssize_t n = ::write(temp.get(), data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail_errno("cannot write file", path);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // Must come before the rename; otherwise a crash could leave the new name on disk with its
    // content missing.
    if (::fsync(temp.get()) != 0)
        fail_errno("cannot write file", path);
    // Released first so that the destructor does not close the same number again. The result is
    // checked because close can report a late write error.
    if (::close(temp.release()) != 0)
        fail_errno("cannot write file", path);
    if (::rename(temp_name.c_str(), path.c_str()) != 0)
        fail_errno("cannot replace file", path);
    // The temporary name no longer belongs to us after the rename, so the cleanup must not unlink
    // it.
    cleanup.name.clear();
}

// With suffix ".bad" and keep 3, the names tried for "x" are "x.bad", "x.bad.1" and "x.bad.2". A
// keep of 0 leaves no name to try and ends in the EEXIST error.
fs::path move_aside(const fs::path& path, std::string_view suffix, int keep) {
    auto candidate = [&](int i) {
        fs::path name = path;
        name += std::string(suffix) + (i == 0 ? "" : "." + std::to_string(i));
        return name;
    };
    // The first round looks for a free name; if there is none, the oldest copy is removed and the
    // second round tries again. If another process takes the freed name first, the call fails.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < keep; ++i) {
            const fs::path target = candidate(i);
            // RENAME_NOREPLACE makes the test for a free name and the move one step, so a copy
            // that appears at the same moment is not overwritten.
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
                0) {
                if (errno == EEXIST)
                    continue;
                fail_errno("cannot move aside", path);
            }
            struct stat st {};
            if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                ::fchmodat(AT_FDCWD, target.c_str(), 0600, AT_SYMLINK_NOFOLLOW);
            return target;
        }
        // Every name is taken: the oldest copy gives way to the new one.
        std::optional<fs::path> oldest;
        struct timespec oldest_time {};
        for (int i = 0; i < keep; ++i) {
            struct stat st {};
            if (::lstat(candidate(i).c_str(), &st) != 0)
                continue;
            // Age is the modification time, not the number in the name, because a freed name in
            // the middle is reused. On equal times the lower number goes.
            if (!oldest || st.st_mtim.tv_sec < oldest_time.tv_sec ||
                (st.st_mtim.tv_sec == oldest_time.tv_sec &&
                 st.st_mtim.tv_nsec < oldest_time.tv_nsec)) {
                oldest = candidate(i);
                oldest_time = st.st_mtim;
            }
        }
        if (oldest)
            fs::remove(*oldest);
    }
    fail("cannot move aside: no free name", path, EEXIST);
}

void ensure_private_directory(const fs::path& path) {
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    // An existing entry is accepted for now and examined below. Only this last component is made
    // with 0700; missing parents get the default permissions.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        fail_errno("cannot create directory", path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        fail_errno("cannot examine directory", path);
    if (!S_ISDIR(st.st_mode))
        fail("is not a directory, refused", path, ENOTDIR);
    // 077 covers the group and other bits: 0755 leaves 055 and is narrowed, 0700 leaves 0 and
    // needs no chmod.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        fail_errno("cannot make the directory private", path);
}

// The checks use the open descriptor, so they hold for the very file the caller will append to.
// The caller must close the returned descriptor.
int open_private_append(const fs::path& path) {
    OwnedFd file(::open(
        path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    if (file.get() < 0)
        fail_errno("cannot open file", path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        fail_errno("cannot examine file", path);
    if (!S_ISREG(st.st_mode))
        fail("is not a regular file, refused", path, EINVAL);
    if (st.st_uid != ::geteuid())
        fail("is owned by another user, refused", path, EPERM);
    if (st.st_nlink != 1)
        fail("has other hard links, refused", path, EMLINK);
    if ((st.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0)
        fail_errno("cannot make the file private", path);
    return file.release();
}

// The lock belongs to this open of the file, so a second FileLock on the same path blocks even
// within one process. The descriptor is close-on-exec, as a copy inherited by another program
// would keep the lock held.
FileLock::FileLock(const fs::path& path) {
    OwnedFd file(::open(path.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    if (file.get() < 0)
        fail_errno("cannot open lock file", path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        fail_errno("cannot examine lock file", path);
    if (!S_ISREG(st.st_mode))
        fail("is not a regular file, refused as lock file", path, EINVAL);
    if (st.st_uid == 0)
        give_to_directory_owner(file.get(), directory_of(path));
    while (::flock(file.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            fail_errno("cannot lock", path);
    }
    // Stored only once the lock is held: if the constructor throws, the destructor does not run
    // and the OwnedFd does the closing.
    fd_ = file.release();
}

FileLock::~FileLock() {
    ::close(fd_);  // releases the lock
}

}  // namespace tavik::sys
