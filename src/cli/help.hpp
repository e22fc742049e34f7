/*
 * Declares the help screens that are written without a parser.
 */
#pragma once

#include <ostream>

namespace tavik::cli {

void print_root_help(std::ostream& out);
void print_set_default_help(std::ostream& out);

}  // namespace tavik::cli
