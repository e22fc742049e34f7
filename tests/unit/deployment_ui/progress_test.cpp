// The progress screen's logic: the step label, which log lines reach the
// view, the buttons of each outcome, and the view's bound.
#include "app/deployment/ui_progress.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "app/ui/markup.hpp"
#include "deployment/fake_host.hpp"
#include "loop.hpp"

namespace tavik::deployment {
namespace {

// Checks the logic behind the progress screen without drawing it. The plain rules come first:
// step_label_for, buttons_for and LogView are given values directly. Then on_progress gets
// hand-made reports on a run that is never started, and the last tests start runs on the event
// loop and end them by an injected fault or by a cancel. What a run has come to is read from its
// step label, phase, buttons and log.
TEST(ProgressRules, StepLabelShowsNumberedStepsAndNamesOtherwise) {
    DeploymentState state;
    // A fresh state gives no label at all, rather than an empty one.
    EXPECT_FALSE(step_label_for(state));
    state.current_step_name = "检查部署依赖";
    EXPECT_EQ(step_label_for(state), "检查部署依赖");
    // A step total switches to the numbered form, which then holds even for step 0 with an empty
    // name.
    state.total_steps = 6;
    state.current_step = 1;
    state.current_step_name = "检查系统环境";
    EXPECT_EQ(step_label_for(state), "步骤 1/6: 检查系统环境");
    state.current_step = 0;
    state.current_step_name = "";
    EXPECT_EQ(step_label_for(state), "步骤 0/6: ") << "a retry before its steps start";
}

TEST(ProgressRules, ButtonsOfEachPhase) {
    struct Case {
        ProgressPhase phase;
        ProgressButtons buttons;
    };
    for (const Case& c : {
             Case{ProgressPhase::running, {false, false, false, true}},
             Case{ProgressPhase::succeeded, {true, false, false, false}},
             Case{ProgressPhase::failed, {false, true, true, true}},
         }) {
        const ProgressButtons b = buttons_for(c.phase);
        EXPECT_EQ(b.finish, c.buttons.finish);
        EXPECT_EQ(b.retry, c.buttons.retry);
        EXPECT_EQ(b.reconfigure, c.buttons.reconfigure);
        EXPECT_EQ(b.cancel, c.buttons.cancel);
    }
}

TEST(ProgressRules, LogViewKeepsTheNewestLinesAndRefusesBrokenMarkup) {
    LogView view(3);
    // The stray closing tag is refused and takes no place: a, b, c and d remain, and the bound of
    // 3 drops a. Had it been stored, b would have been pushed out as well.
    for (const char* line : {"a", "b", "[/green] stray", "c", "d"})
        view.write(line);
    EXPECT_EQ(view.lines(), (std::deque<std::string>{"b", "c", "d"}));
    // The offset stops at one less than the three lines held, so asking for 10 gives 2.
    view.scroll_up(10);
    EXPECT_EQ(view.scroll_offset(), 2) << "never past the oldest line";
    // The bound also holds while the view is scrolled back: e comes in and b goes.
    view.write("e");
    EXPECT_EQ(view.lines().front(), "c");
}

class ProgressRunTest : public WizardLoopTest {
  protected:
    // Never started: the test plays the service and hands in the reports itself, so nothing is
    // deployed.
    std::shared_ptr<DeploymentRun> run = DeploymentRun::create(
        io.get_executor(), tasks, std::make_shared<DeploymentService>(io.get_executor()),
        DeploymentConfig{},
        {.changed = [] {},
         .notify_information = [](const std::string&) {},
         .notify_error = [](const std::string&) {}});
};

TEST_F(ProgressRunTest, EachReportShowsItsNewestLineOnce) {
    // One state is used throughout and its log only grows, so each report carries the earlier
    // lines again and the run must tell what is new.
    DeploymentState state;
    state.total_steps = 6;
    state.current_step = 2;
    state.current_step_name = "安装依赖组件";
    state.add_log("正在安装后端依赖组件...");
    run->on_progress(state);
    EXPECT_EQ(run->step_label(), "步骤 2/6: 安装依赖组件");

    // Two lines between two reports: only the second reaches the view.
    state.add_log("first");
    state.add_log("✓ 依赖安装脚本执行成功");
    run->on_progress(state);
    // A heartbeat repeats the report: nothing new is written.
    run->on_progress(state);
    // A line that cannot be drawn is skipped, and not retried.
    state.output_log.push_back("✗ [/bold] broken");
    // The second, identical report shows that a refused line counts as seen.
    run->on_progress(state);
    run->on_progress(state);
    state.add_log("plain [bold]text[/bold]");
    run->on_progress(state);

    // Five lines were logged: "first" was overtaken within one report and the broken one refused.
    // The line starting with a check mark got its green from the run, while the plain line keeps
    // the markup it came with.
    EXPECT_EQ(run->log().lines(), (std::deque<std::string>{"正在安装后端依赖组件...",
                                                           "[green]✓ 依赖安装脚本执行成功[/green]",
                                                           "plain [bold]text[/bold]"}));
}

// What ends the run decides its last line: a failure of the host, or a
// fault of the program itself.
TEST_F(WizardLoopTest, ARunEndedByAnErrorSaysWhichKind) {
    struct Case {
        const char* what;
        std::function<void()> fault;
        // Just the start is compared, since the rest of a filesystem_error's text is worded by the
        // standard library.
        std::string line_start;
    };
    const Case cases[] = {
        {"a fault of the program", [] { throw std::logic_error("boom"); }, "部署异常: boom"},
        {"a failure of the host",
         [] {
             throw std::filesystem::filesystem_error("disk gone",
                                                     std::make_error_code(std::errc::io_error));
         },
         "[bold red]部署过程中发生异常: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool armed = false;
        auto run = DeploymentRun::create(io.get_executor(), tasks,
                                         std::make_shared<DeploymentService>(io.get_executor()),
                                         DeploymentConfig{},
                                         {.changed =
                                              [&] {
                                                  // Disarms before throwing, so one call fails and the
                                                  // later ones, made while the run shows its failure,
                                                  // go through.
                                                  if (std::exchange(armed, false))
                                                      c.fault();
                                              },
                                          .notify_information = [](const std::string&) {},
                                          .notify_error = [](const std::string&) {}});
        // The fault is armed only once start has returned; a change shown from within start would
        // otherwise throw into the test body.
        run->start();
        // The first change the run itself shows fails.
        armed = true;
        ASSERT_TRUE(run_until([&] { return !run->running(); }));
        EXPECT_EQ(run->step_label(), "部署异常");
        // Fatal on failure, because back() on an empty deque is undefined.
        ASSERT_FALSE(run->log().lines().empty());
        EXPECT_TRUE(run->log().lines().back().starts_with(c.line_start))
            << run->log().lines().back();
        EXPECT_EQ(run->phase(), ProgressPhase::failed);
    }
}

// The package manager is never cut short: the screen says that the run
// waits for it, and the run ends once it has finished.
TEST_F(WizardLoopTest, CancellingWhileThePackageManagerRunsSaysThatItWaits) {
    testing::FakeHost host;
    host.install_everything();
    // With the installer gone the run has something to fetch through the package manager, which is
    // the command the cancel has to meet.
    std::filesystem::remove_all(host.installer());
    host.install_installer_package(host.scenario() / "dnf-payload");
    host.flag("dnf-target", host.installer().string());
    host.flag("dnf-delay", "1");
    auto service = std::make_shared<DeploymentService>(io.get_executor(), host.environment());
    auto run = DeploymentRun::create(io.get_executor(), tasks, service, DeploymentConfig{},
                                     {.changed = [] {},
                                      .notify_information = [](const std::string&) {},
                                      .notify_error = [](const std::string&) {}});
    run->start();
    // Waits for the service's own signal instead of a fixed time, so the cancel falls while the
    // command is running.
    ASSERT_TRUE(run_until([&] { return service->waiting_for_host_command(); }));
    ASSERT_TRUE(run->cancel());
    // Read before the loop turns again: cancel itself writes the line and the label.
    EXPECT_EQ(run->log().lines().back(), "[yellow]正在等待当前命令执行完毕...[/yellow]");
    EXPECT_EQ(run->step_label(), "部署已取消");
    ASSERT_TRUE(run_until([&] { return !run->running(); }));
    EXPECT_TRUE(std::filesystem::exists(host.scenario() / "dnf-finished"));
    // A cancelled run has no phase of its own; it ends as failed, and so offers a retry.
    EXPECT_EQ(run->phase(), ProgressPhase::failed);
    EXPECT_TRUE(run->buttons().retry);
}

}  // namespace
}  // namespace tavik::deployment
