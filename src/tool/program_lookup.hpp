#pragma once

#include <string_view>

namespace tavik::tool {

// Whether `word` names a program the shell would run: with a "/" it is the
// path of an executable regular file; without one, such a file of that name
// lies in a directory of PATH. Shell built-ins have no file and do not count.
bool names_executable_program(std::string_view word);

}  // namespace tavik::tool
