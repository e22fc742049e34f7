#pragma once

// An entry of the output that a stream writes into: a plain line or a
// Markdown answer. What draws it is the screen's business.

#include <string_view>

namespace tavik::app {

class OutputEntry {
  public:
    virtual ~OutputEntry() = default;
    // Adds `more` to the end of the entry's text.
    virtual void append(std::string_view more) = 0;
    // Nothing newer comes: whatever still waits to be drawn is drawn now.
    virtual void finish() {}
};

}  // namespace tavik::app
