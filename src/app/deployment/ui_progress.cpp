/*
 * Drives a deployment as a background task and turns its reports into a label, log lines and a
 * phase from which the buttons follow. start spawns the coroutine run, which first awaits the
 * dependency check and then the deployment, while the engine reports through on_progress. A
 * generation number ties each coroutine to the start that made it; retry and abandon move the
 * number on, so a superseded coroutine can still unwind but shows nothing. The coroutine holds the
 * object weakly and looks it up again after each suspension. Whoever changes what is shown calls
 * the changed hook afterwards.
 */
#include "app/deployment/ui_progress.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include <boost/system/system_error.hpp>

#include "app/ui/markup.hpp"
#include "i18n/manager.hpp"
#include "runtime/http/errors.hpp"
#include "runtime/process.hpp"

namespace tavik::deployment {
namespace {

using app::ui::escape_markup;

// A failure of the host or of the network, as opposed to a fault of the
// program itself; the two end a run with different lines.
bool is_io_error(const std::exception& e) {
    // The two system_error types are tested separately because the Boost one does not derive from
    // the standard one. A pointer cast yields null on a mismatch instead of throwing, and it also
    // accepts derived types.
    return dynamic_cast<const std::system_error*>(&e) != nullptr ||
           dynamic_cast<const boost::system::system_error*>(&e) != nullptr ||
           dynamic_cast<const HostCommandError*>(&e) != nullptr ||
           dynamic_cast<const runtime::ProcessStartError*>(&e) != nullptr ||
           dynamic_cast<const runtime::http::TransportError*>(&e) != nullptr;
}

}  // namespace

ProgressButtons buttons_for(ProgressPhase phase) {
    switch (phase) {
        case ProgressPhase::succeeded:
            return {.finish = true, .retry = false, .reconfigure = false, .cancel = false};
        case ProgressPhase::failed:
            return {.finish = false, .retry = true, .reconfigure = true, .cancel = true};
        // A running phase shares the return below the switch, where cancelling is the one thing
        // offered.
        case ProgressPhase::running:
            break;
    }
    return {.finish = false, .retry = false, .reconfigure = false, .cancel = true};
}

std::optional<std::string> step_label_for(const DeploymentState& state) {
    if (state.total_steps > 0) {
        return _("步骤 {current}/{total}: {name}", {{"current", std::to_string(state.current_step)},
                                                    {"total", std::to_string(state.total_steps)},
                                                    {"name", state.current_step_name}});
    }
    if (!state.current_step_name.empty())
        return state.current_step_name;
    return std::nullopt;
}

// The mark has to be the very first character; an indented one leaves the line uncoloured.
std::string colour_log_line(const std::string& line) {
    if (line.starts_with("✓"))
        return "[green]" + line + "[/green]";
    if (line.starts_with("✗"))
        return "[red]" + line + "[/red]";
    return line;
}

std::shared_ptr<DeploymentRun> DeploymentRun::create(boost::asio::any_io_executor executor,
                                                     runtime::TaskSet& tasks,
                                                     std::shared_ptr<DeploymentService> service,
                                                     DeploymentConfig config, Hooks hooks) {
    // The constructor is private, so make_shared cannot reach it. The object must be owned by a
    // shared_ptr before start, which hands out weak_from_this().
    return std::shared_ptr<DeploymentRun>(new DeploymentRun(
        std::move(executor), tasks, std::move(service), std::move(config), std::move(hooks)));
}

DeploymentRun::DeploymentRun(boost::asio::any_io_executor executor, runtime::TaskSet& tasks,
                             std::shared_ptr<DeploymentService> service, DeploymentConfig config,
                             Hooks hooks)
    : executor_(std::move(executor)),
      tasks_(tasks),
      service_(std::move(service)),
      config_(std::move(config)),
      hooks_(std::move(hooks)),
      step_label_(_("准备开始部署...")) {}

ProgressButtons DeploymentRun::buttons() const {
    return buttons_for(phase_);
}

// task_ keeps its id after the task has ended, so having an id is not enough: the set must still
// contain it.
bool DeploymentRun::running() const {
    return task_ && tasks_.contains(*task_);
}

void DeploymentRun::start() {
    // Must come before run() receives the number. After a first start the coroutine carries 1; a
    // retry makes generation_ 2, and whatever the old coroutine still reports fails is_current.
    ++generation_;
    phase_ = ProgressPhase::running;
    cancelled_ = false;
    try {
        // The weak pointer keeps the task from prolonging the life of this object, while the
        // service is shared so that it lasts as long as the coroutine needs it.
        task_ = tasks_.spawn("deployment", run(weak_from_this(), service_, config_, generation_));
    } catch (const std::exception& e) {
        set_label(_("部署启动失败"));
        write(_("部署启动失败: {error}", {{"error", escape_markup(e.what())}}));
        // A failed launch ends in the same phase as a failed run, so the user can retry or
        // reconfigure.
        fail();
    }
    hooks_.changed();
}

void DeploymentRun::retry() {
    // The old task may still be unwinding when start() runs below; the new generation shuts out
    // its messages. The id is needed for the cancellation, hence the reset comes after it.
    if (running())
        tasks_.cancel(*task_);
    task_.reset();
    log_.clear();
    last_line_.clear();
    step_label_ = _("准备开始部署...");
    start();
}

bool DeploymentRun::cancel() {
    if (!running())
        return false;
    service_->cancel_deployment();
    // With the flag set, on_progress ignores late reports and the handler in run does not write a
    // second cancellation message. phase_ stays running here; run sets it to failed when it ends.
    cancelled_ = true;
    tasks_.cancel(*task_);
    set_label(_("部署已取消"));
    write(_("部署已被用户取消"));
    // The package manager or a systemctl call is never cut short: the run
    // ends after it, which may take a while.
    if (service_->waiting_for_host_command())
        write("[yellow]" + _("正在等待当前命令执行完毕...") + "[/yellow]");
    // The buttons change once the task has ended.
    hooks_.changed();
    return true;
}

void DeploymentRun::abandon() {
    // No new run takes this number, so each later lookup by the old coroutine comes back empty,
    // even while buttons still hold the object.
    ++generation_;
    if (running()) {
        service_->cancel_deployment();
        tasks_.cancel(*task_);
    }
    task_.reset();
}

void DeploymentRun::on_progress(const DeploymentState& state) {
    // Once the user has cancelled, what the run reports while it unwinds
    // must not replace "部署已取消".
    if (cancelled_)
        return;
    if (auto label = step_label_for(state))
        step_label_ = std::move(*label);
    // Only the newest line of each report is shown; the state keeps them all.
    if (!state.output_log.empty() && state.output_log.back() != last_line_) {
        // A report that only moves the step can carry the same last line again; remembering it
        // keeps that line from being written twice.
        last_line_ = state.output_log.back();
        log_.write(colour_log_line(last_line_));
    }
    hooks_.changed();
}

void DeploymentRun::set_label(std::string label) {
    step_label_ = std::move(label);
}

void DeploymentRun::write(const std::string& markup) {
    log_.write(markup);
}

void DeploymentRun::fail() {
    // Changes the phase alone; callers set the label and call the hook themselves.
    phase_ = ProgressPhase::failed;
}

// Static, with its parameters taken by value: they live in the coroutine frame and stay valid
// across suspensions even if the DeploymentRun is destroyed.
boost::asio::awaitable<void> DeploymentRun::run(std::weak_ptr<DeploymentRun> self,
                                                std::shared_ptr<DeploymentService> service,
                                                DeploymentConfig config, std::uint64_t generation) {
    // The screen may be gone, or a retry may have replaced this run, at any
    // suspension; each step looks before it shows anything.
    auto current = [&]() -> std::shared_ptr<DeploymentRun> {
        auto run = self.lock();
        return run && run->is_current(generation) ? run : nullptr;
    };
    // Captures copies, unlike `current`, because this callback is handed to the service rather
    // than used only in this frame.
    ProgressCallback progress = [self, generation](const DeploymentState& state) {
        auto run = self.lock();
        if (run && run->is_current(generation))
            run->on_progress(state);
    };
    std::string error;
    bool io_error = false;
    try {
        if (auto run = current()) {
            run->set_label(_("正在检查部署环境..."));
            run->hooks_.changed();
        }
        // Calls bound first: no temporary may live across a suspension (g++ 12).
        auto preparation = service->check_and_install_dependencies(progress);
        auto [ready, errors] = co_await std::move(preparation);
        if (!ready) {
            // A cancellation can surface as "not ready". The label set by cancel() then stays, and
            // the errors are not listed.
            if (auto run = current(); run && run->cancelled_) {
                run->fail();
                run->hooks_.changed();
            } else if (run) {
                run->set_label(_("环境检查失败"));
                // Messages are escaped so that brackets in them are not read as markup; the colour
                // tags are added outside.
                for (const auto& message : errors)
                    run->write("[red]✗ " + escape_markup(message) + "[/red]");
                run->fail();
                run->hooks_.changed();
            }
            co_return;
        }
        if (auto run = current()) {
            run->set_label(_("正在执行部署..."));
            run->hooks_.changed();
        }
        auto deployment = service->deploy(config, progress);
        const bool deployed = co_await std::move(deployment);
        // Nothing suspends after this point, so one lookup serves all the branches below.
        auto run = current();
        if (!run)
            co_return;
        // Tested before the result, so a run the user cancelled is not announced as a success or a
        // failure.
        if (run->cancelled_) {
            // The engine ended the run quietly after the cancellation; the
            // screen already says so.
            run->fail();
            run->hooks_.changed();
        } else if (deployed) {
            run->phase_ = ProgressPhase::succeeded;
            run->set_label(_("部署完成！"));
            run->write("[bold green]" + _("部署成功完成！") + "[/bold green]");
            run->hooks_.changed();
            run->hooks_.notify_information(_("部署成功完成！"));
        } else {
            run->set_label(_("部署失败"));
            run->write("[bold red]" + _("部署失败，请查看上面的错误信息") + "[/bold red]");
            run->fail();
            run->hooks_.changed();
            run->hooks_.notify_error(_("部署失败，可以重试或重新配置参数"));
        }
        co_return;
    } catch (const std::exception& e) {
        // Has to be asked inside the handler, where current_exception() still refers to the
        // exception caught.
        if (runtime::is_cancellation(std::current_exception())) {
            if (auto run = current()) {
                if (!run->cancelled_) {
                    // Cancelled, but not from the button.
                    run->cancelled_ = true;
                    run->set_label(_("部署已取消"));
                    run->write(_("部署被取消"));
                }
                run->fail();
                run->hooks_.changed();
            }
            // Rethrown so that the task itself ends as cancelled and not as completed normally.
            throw;
        }
        // The exception ends with this handler, so its text and kind are kept for the display
        // below.
        error = e.what();
        io_error = is_io_error(e);
    }
    if (auto run = current()) {
        run->set_label(_("部署异常"));
        if (io_error) {
            run->write("[bold red]" +
                       _("部署过程中发生异常: {error}", {{"error", escape_markup(error)}}) +
                       "[/bold red]");
        } else {
            run->write(_("部署异常: {error}", {{"error", escape_markup(error)}}));
        }
        run->fail();
        run->hooks_.changed();
    }
}

}  // namespace tavik::deployment
