// Where the init wizard works, as the environment and the build decide.

#include <gtest/gtest.h>

#include "deployment/environment.hpp"
#include "support/support.hpp"

namespace tavik::deployment {
namespace {

// Passes one set of overrides to wizard_environment and compares the paths and port that come
// back. The first test names the hook setting itself, so both outcomes are covered in any build;
// the second leaves the choice to the build.
const auto relocating = ::tavik::testing::env_of(
    {{"TAVIK_INIT_HOST_ROOT", "/tmp/elsewhere"}, {"TAVIK_INIT_SERVICE_PORT", "18002"}});

TEST(WizardEnvironment, TestRelocationsMoveTheHostOnlyWhereHonoured) {
    const auto moved = wizard_environment(relocating, TestHooks::honoured);
    EXPECT_EQ(moved.host.installer_base, "/tmp/elsewhere/usr/lib/tavik-assistant/scripts");
    EXPECT_EQ(moved.host.systemd_units, "/tmp/elsewhere/etc/systemd/system");
    EXPECT_EQ(moved.config.global_path, "/tmp/elsewhere/etc/tavik-assistant/config-template.json");
    EXPECT_EQ(moved.service_port, 18002);

    // The same overrides go in again, so a leak of either one would show as a prefixed path or as
    // port 18002.
    const auto real = wizard_environment(relocating, TestHooks::ignored);
    EXPECT_EQ(real.host.installer_base, "/usr/lib/tavik-assistant/scripts");
    EXPECT_EQ(real.host.systemd_units, "/etc/systemd/system");
    EXPECT_EQ(real.config.global_path, "/etc/tavik-assistant/config-template.json");
    EXPECT_EQ(real.service_port, LOCAL_SERVICE_PORT);
}

// The end-to-end tests of `init` rely on this tree honouring them.
TEST(WizardEnvironment, ThisBuildDecidesAsItWasConfigured) {
    // Taking the expectation from the build's own macro lets the test hold whichever way the tree
    // was configured.
    const TestHooks configured =
        TAVIK_TEST_HOOKS_CONFIGURED ? TestHooks::honoured : TestHooks::ignored;
    EXPECT_EQ(built_test_hooks(), configured);
    EXPECT_EQ(wizard_environment(relocating).service_port,
              configured == TestHooks::honoured ? 18002 : LOCAL_SERVICE_PORT);
}

}  // namespace
}  // namespace tavik::deployment
