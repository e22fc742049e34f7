// toml++'s compiled part, for the binary that links its libraries
// statically: Debian ships toml++ as a shared library only, built from these
// headers the way this file builds them.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
