#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runtime/http/errors.hpp"

namespace tavik::backend {

// The text of `error`, for logs and for results that carry it on.
std::string error_text(const std::exception_ptr& error);

// What an OpenAI-compatible endpoint says went wrong, taken from an error
// body in any of the shapes such servers use ({"error": {"message": ...}},
// {"error": "..."}, {"message": ...}, {"detail": ...}) or, failing those, the
// body's own text. Absent when the body says nothing.
std::optional<std::string> server_error_message(std::string_view body);

// An error status of a model endpoint. It stays an HttpStatusError, so code
// that only cares about the status keeps working, but its text tells the user
// what the server said and what to check.
class EndpointStatusError : public runtime::http::HttpStatusError {
  public:
    EndpointStatusError(int status, std::string body);
    const char* what() const noexcept override { return text_.c_str(); }
    const std::optional<std::string>& server_message() const { return server_message_; }

  private:
    std::optional<std::string> server_message_;
    std::string text_;
};

// The endpoint's event stream could not be understood, or it reported an
// error in the middle of an answer.
class EndpointStreamError : public std::runtime_error {
  public:
    // A "data:" line whose payload is not JSON.
    static EndpointStreamError not_json(std::string_view payload);
    // An {"error": ...} object sent instead of a chunk.
    static EndpointStreamError reported(std::string_view message);

  private:
    using std::runtime_error::runtime_error;
};

}  // namespace tavik::backend
