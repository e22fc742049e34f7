#pragma once

// The entry of the full-screen assistant, apart from its class: the command
// line starts it with this one call and need not parse the interface.

namespace tavik::app {

// Builds the program's runtime and the assistant on it, and runs until a way
// out (see ProgramRuntime); returns the exit status.
int run_intelligent_terminal();

}  // namespace tavik::app
