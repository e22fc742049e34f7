/*
 * Passes the command line to run_main and returns its result as exit status.
 */
#include "cli/dispatch.hpp"

int main(int argc, char** argv) {
    return tavik::cli::run_main(argc, argv);
}
