/*
 * Runs the operating system test and then the sudo test, writing each outcome into the shared
 * state and reporting it through the callback. A failure in the first does not stop the second, so
 * both rows get a verdict unless the task is cancelled.
 */
#include "app/deployment/components/host_check.hpp"

#include <exception>

#include "i18n/manager.hpp"
#include "runtime/task_set.hpp"

namespace tavik::deployment {
namespace {

const char* const PASSED = "[green]✓[/green]";
const char* const FAILED = "[red]✗[/red]";

void mark(HostCheckRow& row, bool passed, std::string description) {
    row.passed = passed;
    row.status = passed ? PASSED : FAILED;
    row.description = std::move(description);
}

// Exceptions not derived from std::exception carry no readable text and get the generic message.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return _("未知错误");
}

}  // namespace

HostCheckState::HostCheckState() {
    os.description = _("检查操作系统类型...");
    sudo.description = _("检查管理员权限...");
}

boost::asio::awaitable<void> run_host_check(HostChecks checks,
                                            std::shared_ptr<HostCheckState> state,
                                            std::function<void()> changed) {
    try {
        if (checks.detect_supported_os()) {
            mark(state->os, true, _("操作系统: tavikOS (支持)"));
        } else {
            mark(state->os, false, _("操作系统: 非 Orvane (不支持)"));
        }
    } catch (const std::exception& e) {
        mark(state->os, false, _("操作系统检查失败: {error}", {{"error", e.what()}}));
    }
    // Reported before the sudo test suspends, so the first row shows its result while the second
    // is still pending.
    changed();

    std::exception_ptr failure;
    bool sudo_ok = false;
    try {
        sudo_ok = co_await checks.check_sudo_privileges();
    } catch (...) {
        // A cancellation leaves finished false, so continuing stays disabled even if the first
        // test passed.
        if (runtime::is_cancellation(std::current_exception()))
            throw;
        failure = std::current_exception();
    }
    if (failure) {
        mark(state->sudo, false, _("权限检查失败: {error}", {{"error", describe(failure)}}));
    } else if (sudo_ok) {
        mark(state->sudo, true, _("管理员权限: 可用"));
    } else {
        mark(state->sudo, false, _("管理员权限: 不可用 (需要 sudo)"));
    }
    // Set after both rows are marked and before the callback, so the redraw it triggers already
    // sees the final answer.
    state->finished = true;
    changed();
}

}  // namespace tavik::deployment
