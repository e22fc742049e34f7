// The decision of a release build: linked with the build's choice made the
// release way, the wizard works on the real host whatever the environment
// says.

#include <gtest/gtest.h>

#include "deployment/environment.hpp"
#include "support/support.hpp"

namespace tavik::deployment {
namespace {

TEST(ReleaseBuild, IgnoresTheTestRelocations) {
    EXPECT_EQ(built_test_hooks(), TestHooks::ignored);
    const auto environment = wizard_environment(::tavik::testing::env_of(
        {{"TAVIK_INIT_HOST_ROOT", "/tmp/elsewhere"}, {"TAVIK_INIT_SERVICE_PORT", "18002"}}));
    EXPECT_EQ(environment.host.installer_base, "/usr/lib/tavik-assistant/scripts");
    EXPECT_EQ(environment.config.global_path, "/etc/tavik-assistant/config-template.json");
    EXPECT_EQ(environment.service_port, LOCAL_SERVICE_PORT);
}

}  // namespace
}  // namespace tavik::deployment
