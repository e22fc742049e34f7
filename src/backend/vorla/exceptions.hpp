#pragma once

#include <stdexcept>
#include <string>

namespace tavik::vorla {

// A failed agent-service call: the HTTP status, 500 for transport and parsing
// failures, or 400 for failures found before sending.
class VorlaAPIError : public std::runtime_error {
  public:
    VorlaAPIError(int status_code, std::string message);

    int status_code() const { return status_code_; }
    const std::string& message() const { return message_; }

  private:
    int status_code_;
    std::string message_;
};

// An administrator-only operation was refused before anything was sent.
class VorlaPermissionError : public std::runtime_error {
  public:
    explicit VorlaPermissionError(const std::string& message = "需要管理员权限");

    std::string message() const { return what(); }
};

}  // namespace tavik::vorla
