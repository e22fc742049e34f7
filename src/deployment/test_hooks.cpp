// Alone in its object file (no unity batch): a test links it built the
// release way to show what the installed program does.

#include "deployment/environment.hpp"

#ifndef TAVIK_TEST_HOOKS
#error "TAVIK_TEST_HOOKS must be defined to 0 or 1"
#endif

namespace tavik::deployment {

TestHooks built_test_hooks() {
    return TAVIK_TEST_HOOKS ? TestHooks::honoured : TestHooks::ignored;
}

}  // namespace tavik::deployment
