#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::log {

inline constexpr std::string_view REDACTED = "[redacted]";

// Keys and tokens shorter than this are not hunted for in log text: they
// would blank out ordinary words and protect nothing a guess would not find.
inline constexpr std::size_t MIN_SECRET_LENGTH = 4;

// Removes secrets from text before it is written anywhere: every secret it was
// given, and wherever it appears (request dumps, server error bodies that echo
// the request, exception texts, command lines): whatever follows an
// Authorization header name or the word "Bearer", the value of a password,
// passwd, secret or token setting, AWS access key ids, private-key blocks
// and the password of a URL's user:password@.
class Redactor {
  public:
    void add_secret(std::string_view secret);
    // `text` with every secret replaced by REDACTED; returns whether it changed.
    bool redact(std::string& text) const { return redact_values(text) > 0; }
    // The same; returns how many values were replaced.
    std::size_t redact_values(std::string& text) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> secrets_;
};

}  // namespace tavik::log
