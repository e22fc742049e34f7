#pragma once

// The JSON text of a streamed answer's chunks, written the way the JSON
// library writes a chunk object (compact, keys in order) but without
// building one per piece: building and dumping a whole chunk for every few
// characters cost the stand-in more than the socket did.

#include <string>
#include <string_view>
#include <vector>

#include "standin/completion.hpp"

namespace tavik::standin {

class ChunkText {
  public:
    ChunkText(const std::string& id, const std::string& model);

    // Appends the chunk carrying `delta` and `finish` (both JSON text) to `out`.
    void append(std::string& out, std::string_view delta, std::string_view finish) const;

  private:
    std::string after_created_;  // the members that are the same in every chunk
};

// The deltas of a streamed answer as JSON text, in order: the role, a tool
// call's, then a piece of the text each.
std::vector<std::string> delta_texts(const Completion& completion);

}  // namespace tavik::standin
