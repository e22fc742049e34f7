// The host processes of a deployment: a cancellation lets a running host
// command finish, and what the host scripts leave running outlives the
// program's exit sweep.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "deployment/agent.hpp"
#include "deployment/service.hpp"
#include "engine_fixture.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/process_groups.hpp"
#include "runtime/task_set.hpp"

namespace tavik::deployment {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

// Runs the real service code against fake host commands and checks which processes end and which
// go on. Files in the scenario directory carry the evidence: flags delay a command, the command
// log shows what was started, and marker files show what ran to its end. Each test drives its own
// io_context through run_until_complete, and the last one also runs the sweep over process groups
// that the program performs on exit.
class HostProcesses : public ChineseTest {};

// Polls until the fakes have received `command`.
asio::awaitable<void> until_received(const FakeHost& host, std::string command) {
    // The command is taken by value so that the coroutine owns it across suspensions; the host is
    // only referenced and must outlive the wait. The 20 ms pause lets the service's own work run
    // on the same io_context.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!contains(host.commands(), command)) {
        timer.expires_after(20ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

TEST_F(HostProcesses, CancellingLetsTheRunningHostCommandFinishAndStopsBeforeTheNextStep) {
    struct Case {
        const char* what;
        std::function<void(FakeHost&)> arrange;
        bool preparation;      // the preparatory check, else the deployment
        std::string running;   // the command cancelled while it runs
        std::string finished;  // the file it touches at its end
        std::string next;      // the command that must not follow
    };
    const Case cases[] = {
        {"the package manager installing the installer package",
         [](FakeHost& h) {
             // With the package gone from the host, the check has to turn to dnf. The payload and
             // its target let the fake put the package in place, and the delay leaves time to
             // cancel while it runs.
             fs::remove_all(h.installer());
             h.install_installer_package(h.scenario() / "dnf-payload");
             h.flag("dnf-target", h.installer().string());
             h.flag("dnf-delay", "1");
         },
         true, "dnf install -y tavik-assistant-installer", "dnf-finished", "sudo -n true"},
        {"systemctl stopping an old unit",
         [](FakeHost& h) {
             // An old unit that reports itself active gives the deployment something to stop.
             h.answer("is-active/noska-rag", "active\n");
             h.flag("delay-stop", "1");
         },
         false, "systemctl stop noska-rag", "stop-finished", "systemctl is-active corvel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        host.install_everything();
        c.arrange(host);
        asio::io_context io;
        DeploymentService service(io.get_executor(), host.environment());
        runtime::TaskSet tasks(io.get_executor());
        ProgressCallback progress;
        // The lambda captures nothing and receives everything as parameters, because the closure
        // is a temporary: captures would be gone when the coroutine resumes, while parameters live
        // in its frame. The service is passed by reference and outlives the task.
        tasks.spawn("deploy",
                    [](DeploymentService& s, bool preparation,
                       ProgressCallback p) -> asio::awaitable<void> {
                        if (preparation) {
                            co_await s.check_and_install_dependencies(std::move(p));
                        } else {
                            auto config = models("http://127.0.0.1:9/v1");
                            co_await s.deploy(std::move(config), std::move(p));
                        }
                    }(service, c.preparation, progress));
        bool waiting = false;
        // This lambda may capture by reference, since the named closure and the locals live until
        // run_until_complete returns.
        auto cancel = [&]() -> asio::awaitable<void> {
            co_await until_received(host, c.running);
            // Sampled while the command is still running; once the wait for the tasks is over
            // there would be nothing left to observe.
            waiting = service.waiting_for_host_command();
            service.cancel_deployment();
            tasks.cancel_all();
            // The limit has to exceed the command's delay of one second, as the cancelled task
            // ends only after the command does.
            co_await tasks.wait_all_for(30s);
        };
        runtime::run_until_complete(io, cancel());
        EXPECT_TRUE(tasks.empty());
        EXPECT_TRUE(waiting) << "the screen can tell that the cancellation waits";
        EXPECT_TRUE(fs::exists(host.scenario() / c.finished)) << "the command ran to its end";
        // The step after the command must be absent from the log, which separates letting a
        // command finish from carrying on with the work.
        EXPECT_FALSE(contains(host.commands(), c.next))
            << ::testing::PrintToString(host.commands());
        EXPECT_FALSE(service.state.is_completed);
    }
}

// A run that is not cancelled but takes too long is still ended.
TEST_F(HostProcesses, ThePackageManagersTimeLimitStillEndsIt) {
    FakeHost host;
    host.install_everything();
    fs::remove_all(host.installer());
    host.flag("dnf-delay", "30");
    DeploymentEnvironment env = host.environment();
    // Far below the 30 second delay, so the limit is what ends the run.
    env.timings.install_timeout = 300ms;
    asio::io_context io;
    DeploymentService service(io.get_executor(), env);
    const auto started = std::chrono::steady_clock::now();
    auto [ok, errors] =
        runtime::run_until_complete(io, service.check_and_install_dependencies(ProgressCallback{}));
    EXPECT_FALSE(ok);
    EXPECT_EQ(errors, (Strings{"安装过程中发生异常: timed out"}));
    // Less than the delay of 30 seconds, so passing means that the command was not waited for; the
    // absent marker below shows that it did not reach its end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_FALSE(fs::exists(host.scenario() / "dnf-finished"));
}

TEST_F(HostProcesses, WhatHostScriptsLeaveRunningOutlivesTheExitSweep) {
    FakeHost host;
    host.install_everything();
    // Each leaves a server running in the background, as the real ones may,
    // in the process group the script leads.
    const std::string leave_one =
        "sleep 300 </dev/null >/dev/null 2>&1 &\necho $$ > \"$TAVIK_FAKE_HOST/$(basename "
        "$0).pid\"\n";
    host.write_script("1-check-env", "check_env.sh", leave_one);
    // Without the second script the deployment fails right after the check script has left its
    // process, so deploy() is expected to return false.
    fs::remove(host.installer() / "2-install-dependency" / "install_corvel.sh");
    host.write(host.mcp_center() / "run.sh", leave_one);

    asio::io_context io;
    DeploymentService service(io.get_executor(), host.environment());
    EXPECT_FALSE(runtime::run_until_complete(
        io, service.deploy(models("http://127.0.0.1:9/v1"), ProgressCallback{})));
    DeploymentState state;
    AgentManager agents(io.get_executor(), host.environment(), HostCommands({}));
    ProgressCallback none;
    runtime::run_until_complete(io, agents.initialize_agents(state, none));

    // What the program does on its way out.
    runtime::run_until_complete(io,
                                runtime::ProcessGroups::of(io.get_executor()).terminate_all(200ms));

    // Both scripts have exited by now, so a live member of the group can only be the sleep left
    // behind. The kill afterwards removes it, as it would otherwise run on for up to 300 seconds.
    for (const char* script : {"check_env.sh", "run.sh"}) {
        SCOPED_TRACE(script);
        const fs::path pid_file = host.scenario() / (std::string(script) + ".pid");
        ASSERT_TRUE(fs::exists(pid_file));
        const int group = std::stoi(::tavik::testing::read_text(pid_file));
        EXPECT_TRUE(::tavik::testing::process_group_has_live_member(group));
        ::killpg(group, SIGKILL);
    }
}

}  // namespace
}  // namespace tavik::deployment
