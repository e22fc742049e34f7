#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavik::sys {

// Whether a read follows a symbolic link in the last path component.
enum class Links { follow, refuse };

// Reads a whole file that must be a regular file of at most `max_bytes`.
// FIFOs, devices and the like are refused before a single byte is read (the
// open never blocks), and so is a file that is or grows too large: reading
// stops at the limit. Throws std::filesystem::filesystem_error whose text
// says why.
std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                              Links links = Links::refuse);

// The file an atomic write of `path` replaces. A symbolic link (dotfile
// managers make them) is written through only when it ends at a regular file
// owned by the user running the program; any other link is refused, so a link
// planted in a writable directory never makes us replace someone else's file.
// Throws std::filesystem::filesystem_error.
std::filesystem::path writable_target(const std::filesystem::path& path);

// Replaces `writable_target(path)` with `content` so that readers see either
// the old or the new file, never a truncated one: the content goes to a new
// temporary file in the same directory (created exclusively), is flushed to
// disk and renamed over the target. Missing parent directories are created.
// The file gets `mode`; a file another user owned keeps that owner when the
// super-user rewrites it (sudo in a user's home must not take the file away
// from them). Anything but a regular file or a missing one at the target is
// refused. Throws std::filesystem::filesystem_error.
void write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Moves the directory entry `path` (whatever it is, never followed or read)
// to the first free name among `path` + suffix, + suffix + ".1", ... up to
// `keep` names, so an earlier copy is never overwritten; when all are taken,
// the oldest of them gives way. A moved regular file is made private (0600).
// Returns the new name. Throws std::filesystem::filesystem_error.
std::filesystem::path move_aside(const std::filesystem::path& path, std::string_view suffix,
                                 int keep);

// Creates `path` (with missing parents) as a directory only its owner may
// enter, and narrows an existing one to that. A symbolic link or other file in
// its place is refused. Throws std::filesystem::filesystem_error.
void ensure_private_directory(const std::filesystem::path& path);

// Opens `path` for appending, creating it private (0600); an existing file
// is narrowed to 0600. Refuses a symbolic link, anything that is not a
// regular file, a file owned by another user and a file with other hard
// links, so records never land in a file someone planted. Returns the
// descriptor (close-on-exec). Throws std::filesystem::filesystem_error.
int open_private_append(const std::filesystem::path& path);

// An exclusive advisory lock held on `path` (created 0600 without following a
// link) for the lifetime of the object. Blocks until the lock is free.
// Throws std::filesystem::filesystem_error.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace tavik::sys
