#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik::backend {

// Reads the answer text (choices[0].delta.content) of a stream's chunk
// payloads without building a JSON tree: building one for every few
// characters of an answer cost more than everything else the client does
// with it. The scanner vouches only for payloads it checks in full (one
// object, no "error" but a null one, no repeated key on the way to the text,
// plain numbers, valid strings and UTF-8); for anything else it gives
// nothing and the full JSON parse decides. An empty text means a chunk that
// carries none.
class ChunkScanner {
  public:
    std::optional<std::string> text(std::string_view payload);

  private:
    // The bytes around the text of the last chunk checked in full. A
    // stream's chunks mostly differ in their text alone, and a chunk that
    // has the same bytes around a valid string is as valid: then only the
    // string is read.
    std::string before_text_;
    std::string after_text_;
};

}  // namespace tavik::backend
