#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tavik::runtime::http {

// Undoes a Content-Encoding (gzip, deflate or br). We decode ourselves
// rather than let curl do it because curl accepts a compressed body that
// ends early as complete; here that is an error.
class ContentDecoder {
  public:
    virtual ~ContentDecoder() = default;
    // A decoder for `content_encoding`, or null when the body passes as it
    // is (identity, or an encoding we cannot undo).
    static std::unique_ptr<ContentDecoder> for_encoding(std::string_view content_encoding);

    // Appends the decoded form of `piece` to `out`. Throws TransportError
    // (malformed) for corrupt data.
    virtual void decode(std::string_view piece, std::string& out) = 0;
    // Throws TransportError (malformed) when the compressed data is incomplete.
    virtual void finish() = 0;
};

}  // namespace tavik::runtime::http
