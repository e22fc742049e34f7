#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavik::backend {

// The answer text (choices[0].delta.content) of one chunk payload, read
// without building a JSON tree: building one for every few characters of an
// answer cost more than everything else the client does with it. The scanner
// vouches only for payloads it checks in full (one object, no "error" but a
// null one, no repeated key on the way to the text, plain numbers, valid
// strings and UTF-8); for anything else it gives nothing and the full JSON
// parse decides. An empty text means a chunk that carries none.
std::optional<std::string> scan_chunk_text(std::string_view payload);

}  // namespace tavik::backend
