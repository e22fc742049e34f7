/*
 * Move-only holder of one descriptor, where a negative number means there is nothing to close.
 */
#pragma once

// An open file descriptor, closed with its owner on every way out.

#include <unistd.h>

#include <utility>

namespace tavik::sys {

class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    // The old descriptor moves into a local that closes it at the end of the block, once the new
    // one is stored.
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            OwnedFd old(std::move(*this));
            fd_ = other.release();
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

}  // namespace tavik::sys
