/*
 * Checks how should_verify_ssl settles on one answer from an optional explicit flag and two
 * environment variables, using a table whose rows each run with their own values for both
 * variables.
 */
#include "config/ssl_verification.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace tavik::config {
namespace {
using tavik::testing::ScopedEnv;

TEST(ShouldVerifySsl, FollowsFlagThenSkipSwitchThenVerifySwitch) {
    struct Case {
        std::optional<bool> flag;
        std::optional<std::string> skip;
        std::optional<std::string> verify;
        bool expected;
    };
    // A recognised skip value decides alone, so "0" with verify "false" gives true. "maybe" is not
    // recognised and leaves the choice to verify, and "garbage" there falls back to true.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, true},
        {std::nullopt, " Yes ", "true", false},
        {std::nullopt, "maybe", "0", false},
        {std::nullopt, "maybe", "on", true},
        {std::nullopt, "0", "false", true},
        {std::nullopt, "OFF", std::nullopt, true},
        {std::nullopt, std::nullopt, "no", false},
        {std::nullopt, std::nullopt, "garbage", true},
        {true, "1", "0", true},
        {false, "0", "1", false},
    };
    for (const auto& c : cases) {
        ScopedEnv skip(SSL_SKIP_ENV_VAR, c.skip);
        ScopedEnv verify(SSL_VERIFY_ENV_VAR, c.verify);
        EXPECT_EQ(should_verify_ssl(c.flag), c.expected)
            << "skip=" << c.skip.value_or("<unset>") << " verify=" << c.verify.value_or("<unset>");
    }
}

}  // namespace
}  // namespace tavik::config
