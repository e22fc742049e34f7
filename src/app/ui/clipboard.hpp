#pragma once

// The terminal clipboard, set with the OSC 52 escape sequence: the terminal
// (not the program) puts the text on the system clipboard, so copying works
// over SSH too. Inside tmux the plain sequence reaches tmux, which keeps the
// text in a paste buffer and forwards it with "set-clipboard on"; a copy
// wrapped in tmux's passthrough form reaches the outer terminal directly
// when "allow-passthrough on" is set.

#include <ostream>
#include <string>
#include <string_view>

namespace tavik::app::ui {

std::string base64_encode(std::string_view data);

// The bytes that set the clipboard to `text`.
std::string osc52_sequence(std::string_view text, bool inside_tmux);

// Writes the sequence to `out` (the terminal FTXUI draws on) and flushes it.
// It has no visible effect, so it may go out between two frames.
void copy_to_clipboard(std::ostream& out, std::string_view text, bool inside_tmux);

// True when $TMUX is set and non-empty.
bool inside_tmux();

}  // namespace tavik::app::ui
