#pragma once

#include <filesystem>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace tavik::log {

// Appends records to a log file opened by sys::open_private_append: never
// through a planted link, readable by its owner only. Each record is written
// with one write(), so `logs` in another terminal and a crash both see
// everything written so far.
class PrivateFileSink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Throws std::filesystem::filesystem_error when the file cannot be used.
    explicit PrivateFileSink(const std::filesystem::path& path);
    ~PrivateFileSink() override;

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

  private:
    int fd_ = -1;
};

}  // namespace tavik::log
