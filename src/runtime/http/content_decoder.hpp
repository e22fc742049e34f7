#pragma once

#include <cstddef>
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

    // Appends the decoded form of `piece` to `out`, stopping once `out` has
    // grown by about `room` bytes, and returns how much of `piece` it used.
    // A few kilobytes can inflate to gigabytes, so the caller takes the
    // output in bounded steps: while pending() holds, more output waits
    // inside the decoder and the next call (with the rest of the piece, or
    // nothing) gives it. Throws TransportError (malformed) for corrupt data.
    virtual std::size_t decode(std::string_view piece, std::string& out, std::size_t room) = 0;
    virtual bool pending() const = 0;
    // Throws TransportError (malformed): the data makes no progress.
    [[noreturn]] static void stuck();
    // Throws TransportError (malformed) when the compressed data is incomplete.
    virtual void finish() = 0;

    // Decodes all of `piece`, handing the output to `take` in steps of
    // about `step` bytes that pass through `scratch`.
    template <class Take>
    void decode_all(std::string_view piece, std::string& scratch, std::size_t step, Take take) {
        while (!piece.empty() || pending()) {
            scratch.clear();
            std::size_t used = decode(piece, scratch, step);
            if (used == 0 && scratch.empty() && !pending())
                stuck();
            piece.remove_prefix(used);
            take(std::string_view(scratch));
        }
        scratch.clear();
    }
};

}  // namespace tavik::runtime::http
