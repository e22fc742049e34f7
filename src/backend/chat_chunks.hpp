#pragma once

#include <string>
#include <string_view>

#include "backend/chat_chunks_scan.hpp"

namespace tavik::backend {

// What one line of a streamed chat completion carries for the reader.
struct ChunkLine {
    enum class Kind {
        ignore,  // blank lines, comments, other event fields, chunks without text
        text,    // a piece of the answer
        done,    // the "[DONE]" marker
    };
    Kind kind = Kind::ignore;
    std::string text;
};

// Reads the server-sent-event lines of one chat-completions stream, in
// order. Chunks of an unexpected shape (no choices, a role-only or tool-call
// delta, a null content) carry no text and are ignored, since servers
// legitimately send them. A data payload that is not JSON at all, or an
// error object in place of a chunk, throws EndpointStreamError: the answer
// can no longer be trusted to be whole, and a silently cut answer would
// mislead the user.
class ChunkLineReader {
  public:
    ChunkLine read(std::string_view line);

  private:
    ChunkScanner scanner_;
};

// The text of one chunk's JSON payload (empty when it carries none) by the
// full parse, throwing as ChunkLineReader does. Most chunks never come here:
// the scanner reads the common shape, and this decides the rest.
std::string parse_chunk_text(std::string_view payload);

}  // namespace tavik::backend
