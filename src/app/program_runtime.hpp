#pragma once

// The owner of what a full-screen program runs on, built in this order: the
// io_context with the registry of the commands' process groups, the one
// signal and terminal module (runtime::Signals), the task set, the chat
// clients, the screens (AppLoop). Every way out — the program's own exit(),
// SIGHUP (the terminal went away), SIGTERM, SIGINT, an exception escaping
// the loop — takes the same road: the screens close, then one shutdown cancels every
// task and awaits them with a deadline, closes the clients, terminates the
// process groups of commands still running and drains the loop. Only then
// is anything destroyed, so no coroutine ever resumes into a dead object.
// A crash cannot take that road: the signal module's handler puts the
// terminal back and kills the process groups on the spot.
//
// The application built on it is created after it and destroyed before it:
//
//     app::ProgramRuntime runtime;
//     MyApplication application(runtime);
//     return runtime.run(application.component());

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "app/ui/app_loop.hpp"
#include "app/ui/ftxui_fwd.hpp"
#include "runtime/process_groups.hpp"
#include "runtime/signals.hpp"
#include "runtime/task_set.hpp"
#include "tool/terminal_line.hpp"

namespace tavik::backend {
class LLMClientBase;
}  // namespace tavik::backend

namespace tavik::app {

// It also lends the terminal to commands that need it (tool::TerminalRunner).
class ProgramRuntime : public tool::TerminalRunner {
  public:
    // How long the shutdown waits for cancelled tasks (a command gets its
    // SIGTERM then), for each client to close, and for what is left of the
    // commands' process groups after SIGTERM before SIGKILL.
    static constexpr std::chrono::milliseconds TASKS_DEADLINE{3000};
    static constexpr std::chrono::milliseconds CLOSE_DEADLINE{2000};
    static constexpr std::chrono::milliseconds GROUP_GRACE{1000};

    ProgramRuntime();
    ~ProgramRuntime() override;
    ProgramRuntime(const ProgramRuntime&) = delete;
    ProgramRuntime& operator=(const ProgramRuntime&) = delete;

    boost::asio::io_context& io() { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    runtime::TaskSet& tasks() { return tasks_; }
    ui::AppLoop& loop() { return *loop_; }

    // Takes a chat client into the owner's keeping: it stays alive until the
    // shutdown has closed it, after everything that uses it has ended.
    template <class Client>
    std::shared_ptr<Client> adopt(std::unique_ptr<Client> client) {
        std::shared_ptr<Client> shared = std::move(client);
        clients_.push_back(shared);
        return shared;
    }
    // Closes a client that has been replaced, in the background; it stays
    // alive until the owner ends, for streams that may still use it.
    void retire(std::shared_ptr<backend::LLMClientBase> client);

    // Runs first in the shutdown, before anything is cancelled (e.g. to
    // stop late renders).
    void on_shutdown(std::function<void()> hook) { shutdown_hook_ = std::move(hook); }

    // Shows `base` until a way out; then shuts down. Returns the exit
    // status: 0 after exit(), 128 + the signal's number after a signal, 1
    // after an error escaped the loop.
    int run(ftxui::Component base);
    // The program's own way out (e.g. the confirmed exit dialog).
    void exit();

    // Runs `line` in the foreground of the terminal while the screens step
    // aside.
    boost::asio::awaitable<int> run_on_terminal(std::string line) override;

  private:
    void leave(int status, std::string reason);
    static boost::asio::awaitable<void> shutdown(ProgramRuntime& self);
    void drain();

    boost::asio::io_context io_;
    // Lives in io_ (a child is registered on the loop it starts on) and
    // ends with it.
    runtime::ProcessGroups& process_groups_;
    runtime::Signals signals_;
    runtime::TaskSet tasks_;
    std::vector<std::shared_ptr<backend::LLMClientBase>> clients_;
    std::vector<std::shared_ptr<backend::LLMClientBase>> retired_;
    std::optional<ui::AppLoop> loop_;
    std::function<void()> shutdown_hook_;
    std::optional<int> exit_status_;
    std::string exit_reason_;
};

}  // namespace tavik::app
