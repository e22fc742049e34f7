#pragma once

// Files the deployment writes on the host, often as root, into directories
// that others may own (the service's account owns its data directory).
// Nothing is written through a symbolic link: not in a file's last
// component, and not in a directory below the base the caller trusts.

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavik::deployment {

// Something the deployment would write is a symbolic link.
class PlantedLinkError : public std::runtime_error {
  public:
    explicit PlantedLinkError(const std::filesystem::path& path);
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Whether `path` itself (not what it leads to) is a symbolic link.
bool is_symbolic_link(const std::filesystem::path& path);

// A directory opened below a trusted base without following links, created
// where missing. Throws PlantedLinkError for a link on the way, and
// std::filesystem::filesystem_error for anything else.
class HostDirectory {
  public:
    // `base` itself may be a link (an administrator may have moved the data
    // directory); nothing below it may.
    HostDirectory(const std::filesystem::path& base, const std::filesystem::path& below);
    ~HostDirectory();
    HostDirectory(const HostDirectory&) = delete;
    HostDirectory& operator=(const HostDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Replaces the file `name` with `content` (a new file renamed over it,
    // so readers never see half of it) with `mode`. A link at `name` is
    // refused.
    void write_file(const std::string& name, std::string_view content, mode_t mode) const;
    // Removes the file `name`, if there is one (a link itself, not its target).
    void remove_file(const std::string& name) const;

  private:
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace tavik::deployment
