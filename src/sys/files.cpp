#include "sys/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tavik::sys {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

fs::path resolve_link(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(path, ec))
        return path;
    auto target = fs::read_symlink(path, ec);
    if (ec)
        return path;
    return target.is_absolute() ? target : path.parent_path() / target;
}

// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
    int fd = -1;
    std::string name;
    ~TempFile() {
        if (fd >= 0)
            ::close(fd);
        if (!name.empty())
            ::unlink(name.c_str());
    }
};

}  // namespace

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw_errno("cannot open file", path, errno ? errno : EIO);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw_errno("cannot read file", path, EIO);
    return content;
}

void write_file_atomic(const fs::path& requested, std::string_view content, mode_t new_file_mode) {
    const fs::path path = resolve_link(requested);
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::create_directories(dir);

    mode_t mode = new_file_mode;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        // Renaming would replace even a file we may not write (one left behind
        // by a run under sudo, say); refuse as a plain write would.
        if (::access(path.c_str(), W_OK) != 0)
            throw_errno("cannot write file", path, errno);
        mode = existing.st_mode & 07777;
    }

    TempFile tmp;
    tmp.name = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    tmp.fd = ::mkstemp(tmp.name.data());
    if (tmp.fd < 0) {
        tmp.name.clear();
        throw_errno("cannot create temporary file", path, errno);
    }
    if (::fchmod(tmp.fd, mode) != 0)
        throw_errno("cannot set permissions", path, errno);

    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(tmp.fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw_errno("cannot write file", path, errno);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(tmp.fd) != 0)
        throw_errno("cannot write file", path, errno);
    int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0)
        throw_errno("cannot write file", path, errno);
    if (::rename(tmp.name.c_str(), path.c_str()) != 0)
        throw_errno("cannot replace file", path, errno);
    tmp.name.clear();
}

}  // namespace tavik::sys
