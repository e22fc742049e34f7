// The host check: each test's outcome in its row, and "继续配置" only when
// both passed.
#include "app/deployment/components/host_check.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "loop.hpp"

namespace tavik::deployment {
namespace {

// Runs the host check with scripted operating system and sudo tests and compares the two resulting
// rows with the expected texts. An Outcome picks what a scripted test does: return true, return
// false or throw. check() turns a pair of them into HostChecks, drives run_host_check to its end
// on the fixture's loop and hands back the state, so the assertions read settled values.
enum class Outcome { pass, fail, error };

class HostCheckTest : public WizardLoopTest {
  protected:
    std::shared_ptr<HostCheckState> check(Outcome os, Outcome sudo) {
        HostChecks checks{[os] {
                              if (os == Outcome::error)
                                  throw std::runtime_error("unreadable");
                              return os == Outcome::pass;
                          },
                          [sudo]() -> boost::asio::awaitable<bool> {
                              // This test is a coroutine, so its exception surfaces when it is
                              // awaited, while the one above throws straight from the call. Both
                              // must end up as text in a row.
                              if (sudo == Outcome::error)
                                  throw std::runtime_error("no sudo here");
                              co_return sudo == Outcome::pass;
                          }};
        auto state = std::make_shared<HostCheckState>();
        runtime::run_until_complete(io, run_host_check(checks, state, [] {}));
        return state;
    }
};

TEST_F(HostCheckTest, RowsAndContinueFollowBothTests) {
    struct Case {
        Outcome os;
        Outcome sudo;
        const char* os_text;
        const char* sudo_text;
    };
    // One bad test must not stop the other: when the first throws "unreadable", the sudo row still
    // reads 可用.
    for (const Case& c : {
             Case{Outcome::pass, Outcome::pass, "操作系统: tavikOS (支持)", "管理员权限: 可用"},
             Case{Outcome::fail, Outcome::pass, "操作系统: 非 Orvane (不支持)", "管理员权限: 可用"},
             Case{Outcome::pass, Outcome::fail, "操作系统: tavikOS (支持)",
                  "管理员权限: 不可用 (需要 sudo)"},
             Case{Outcome::error, Outcome::pass, "操作系统检查失败: unreadable",
                  "管理员权限: 可用"},
             Case{Outcome::pass, Outcome::error, "操作系统: tavikOS (支持)",
                  "权限检查失败: no sudo here"},
         }) {
        auto state = check(c.os, c.sudo);
        EXPECT_EQ(state->os.description, c.os_text);
        EXPECT_EQ(state->sudo.description, c.sudo_text);
        // A thrown error gets the same red mark as a plain failure; the description alone tells
        // them apart.
        EXPECT_EQ(state->os.status, c.os == Outcome::pass ? "[green]✓[/green]" : "[red]✗[/red]");
        EXPECT_EQ(state->sudo.status,
                  c.sudo == Outcome::pass ? "[green]✓[/green]" : "[red]✗[/red]");
        EXPECT_EQ(state->continue_enabled(), c.os == Outcome::pass && c.sudo == Outcome::pass)
            << c.os_text << " / " << c.sudo_text;
    }
    EXPECT_FALSE(HostCheckState{}.continue_enabled()) << "not before the check has run";
}

}  // namespace
}  // namespace tavik::deployment
