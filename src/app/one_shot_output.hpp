#pragma once

// Where the answer of a one-shot question goes: a file or a pipe gets the
// model's Markdown text as it was sent, a terminal gets it laid out the way
// the interface lays it out, as plain lines under the prompt.

#include <memory>
#include <string>
#include <string_view>

#include "app/ui/markdown/styled_line.hpp"

namespace tavik::app {

// Writes all of `data` to `fd`; false once the reader has gone (EPIPE).
bool write_all(int fd, std::string_view data);

class AnswerOutput {
  public:
    virtual ~AnswerOutput() = default;
    // Takes the next piece of the answer; false once the reader has gone.
    virtual bool append(std::string_view more) = 0;
    // The answer is complete: whatever is held back is written.
    virtual bool finish() = 0;
};

// The text unchanged but for what could drive the terminal of whoever reads
// it later: the interface's filter, line by line, tabs and line feeds kept.
std::unique_ptr<AnswerOutput> raw_answer_output(int fd);

// Each finished block laid out at `width` columns once the next block has
// begun, the last one at the end; with `colour`, styles as SGR sequences.
std::unique_ptr<AnswerOutput> rendered_answer_output(int fd, int width, bool colour);

// One laid-out row as terminal text, ending in a reset when styled.
std::string terminal_row(const ui::markdown::StyledLine& line, bool colour);

}  // namespace tavik::app
