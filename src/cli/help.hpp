#pragma once

#include <ostream>

namespace tavik::cli {

void _print_root_help(std::ostream& out);
void _print_set_default_help(std::ostream& out);

}  // namespace tavik::cli
