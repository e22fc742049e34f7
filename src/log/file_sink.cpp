/*
 * Formats each record into a buffer and writes it straight to a descriptor that the sink owns from
 * construction to destruction.
 */
#include "log/file_sink.hpp"

#include <unistd.h>

#include <cerrno>

#include "sys/files.hpp"

namespace tavik::log {

PrivateFileSink::PrivateFileSink(const std::filesystem::path& path)
    : fd_(sys::open_private_append(path)) {}

PrivateFileSink::~PrivateFileSink() {
    ::close(fd_);
}

void PrivateFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // a full disk must not stop the program; the record is lost
        }
        // write() may take only part of the line: after 60 of 100 bytes, the next turn sends the
        // remaining 40.
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace tavik::log
