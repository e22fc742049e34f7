/*
 * Creates directories and replaces files on the host without following links below a base
 * directory. HostDirectory walks down from the base one component at a time and ends up holding a
 * descriptor of the last directory; write_file and remove_file then work relative to that
 * descriptor, not to a path. The path kept beside it serves error messages and the link check
 * after a failed open. Failures are reported through errno, so its value is saved wherever a
 * clean-up call could change it.
 */
#include "deployment/host_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "i18n/manager.hpp"

namespace tavik::deployment {

namespace fs = std::filesystem;

namespace {

// Takes its error code from errno, so it has to be called before another system call overwrites
// the cause.
[[noreturn]] void fail(const fs::path& path, const char* what) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::system_category()));
}

std::string random_suffix() {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The array holds 36 characters and a closing NUL, 37 in all, so the last valid index is 35,
    // which is sizeof minus 2.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(LETTERS) - 2);
    std::string suffix(8, 'x');
    for (char& c : suffix)
        c = LETTERS[pick(generator)];
    return suffix;
}

}  // namespace

PlantedLinkError::PlantedLinkError(const fs::path& path)
    : std::runtime_error(_("拒绝通过符号链接写入: {path}", {{"path", path.string()}})),
      path_(path) {}

// lstat looks at the link itself where stat would follow it. A path that cannot be looked up
// counts as no link.
bool is_symbolic_link(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

HostDirectory::HostDirectory(const fs::path& base, const fs::path& below) : path_(base) {
    fd_ = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ == -1 && errno == ENOENT) {
        fs::create_directories(base);
        fd_ = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd_ == -1)
        fail(base, "cannot open directory");
    for (const auto& part : below) {
        path_ /= part;
        // EEXIST is the usual case of a directory made earlier. It also covers a link or a file of
        // that name, which the open below then refuses.
        if (::mkdirat(fd_, part.c_str(), 0755) == -1 && errno != EEXIST)
            fail(path_, "cannot create directory");
        // O_NOFOLLOW: a link in place of the directory is refused, and one
        // swapped in after a check cannot redirect us, since everything
        // below goes through this descriptor.
        const int next =
            ::openat(fd_, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved at once, because close and the lstat in is_symbolic_link may both change errno.
        const int error = errno;
        if (next == -1) {
            ::close(fd_);
            fd_ = -1;
            // With O_DIRECTORY, a link may be reported as ENOTDIR instead of ELOOP, so the path is
            // looked at as well.
            if (error == ELOOP || is_symbolic_link(path_))
                throw PlantedLinkError(path_);
            errno = error;
            fail(path_, "cannot open directory");
        }
        ::close(fd_);
        fd_ = next;
    }
}

HostDirectory::~HostDirectory() {
    if (fd_ != -1)
        ::close(fd_);
}

void HostDirectory::write_file(const std::string& name, std::string_view content,
                               mode_t mode) const {
    const fs::path target = path_ / name;
    struct stat info {};
    if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        throw PlantedLinkError(target);
    // A new name, created exclusively (never an existing file or link), then
    // renamed over the target: rename replaces a link that appears meanwhile
    // instead of following it.
    const std::string temporary = "." + name + "." + random_suffix();
    const int fd = ::openat(fd_, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1)
        fail(path_ / temporary, "cannot create file");
    // The file starts as 0600 and gets its mode here, since the umask cuts the mode given to
    // openat but not the one given to fchmod.
    bool written = ::fchmod(fd, mode) == 0;
    // write may take less than it was offered, so the loop goes on from `done`; an interrupted
    // call is simply repeated.
    for (std::size_t done = 0; written && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    // The content is flushed before the rename, so that a crash cannot leave the target's name on
    // a file whose data never reached the disk.
    written = written && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!written || ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) == -1) {
        // If writing went well, the rename failed and errno is still its own; otherwise the cause
        // is the one saved before close.
        const int cause = written ? errno : error;
        ::unlinkat(fd_, temporary.c_str(), 0);
        errno = cause;
        fail(target, "cannot write file");
    }
}

void HostDirectory::remove_file(const std::string& name) const {
    if (::unlinkat(fd_, name.c_str(), 0) == -1 && errno != ENOENT)
        fail(path_ / name, "cannot remove file");
}

}  // namespace tavik::deployment
