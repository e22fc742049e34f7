#pragma once

// Where the init wizard works: the real host, or, in a build made for the
// tests, a host moved below a temporary directory.

#include "deployment/service.hpp"
#include "sys/paths.hpp"

namespace tavik::deployment {

enum class TestHooks { ignored, honoured };

// What this build does with the test relocations: honoured only when it was
// configured with TAVIK_TEST_HOOKS (the test trees); a release build ignores
// them.
TestHooks built_test_hooks();

// With the hooks honoured, TAVIK_INIT_HOST_ROOT moves the whole host below a
// directory (the global template then lives in its etc/tavik-assistant) and
// TAVIK_INIT_SERVICE_PORT points the deployed service's port at a stand-in.
// Ignored, or unset, this is the real host: a variable inherited into a root
// shell must not move the scripts run with sudo, the unit files or the port.
DeploymentEnvironment wizard_environment(const sys::EnvLookup& env = sys::process_environment(),
                                         TestHooks hooks = built_test_hooks());

}  // namespace tavik::deployment
