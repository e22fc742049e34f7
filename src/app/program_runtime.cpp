#include "app/program_runtime.hpp"

#include <csignal>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend/base.hpp"
#include "log/manager.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/process_foreground.hpp"

namespace tavik::app {
namespace {

log::Logger program_runtime_logger() {
    return log::get_logger("tavik.app.runtime");
}

// How long the loop may still run, after the shutdown, for tasks that
// outlived its deadline and for the handlers they leave behind.
constexpr auto DRAIN_LIMIT = std::chrono::seconds(1);

// Waits for `operation` at most `deadline`; false when it took longer.
boost::asio::awaitable<bool> within(boost::asio::awaitable<void> operation,
                                    std::chrono::steady_clock::duration deadline) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    auto race = std::move(operation) || timer.async_wait(boost::asio::use_awaitable);
    auto outcome = co_await std::move(race);
    co_return outcome.index() == 0;
}

// Closes the client and says how that went; a close cut short by the
// deadline is reported by the caller.
boost::asio::awaitable<void> close_logged(std::shared_ptr<backend::LLMClientBase> client) {
    try {
        co_await client->close();
        program_runtime_logger()->info("LLM 客户端已安全关闭");
    } catch (...) {
        if (runtime::is_cancellation(std::current_exception()))
            throw;
        log::log_exception(program_runtime_logger(), "关闭 LLM 客户端时出错");
    }
}

}  // namespace

ProgramRuntime::ProgramRuntime()
    : process_groups_(runtime::ProcessGroups::of(io_.get_executor())),
      signals_(io_.get_executor()),
      tasks_(io_.get_executor()) {
    loop_.emplace(io_, signals_);
    // Without a terminal there is nobody left to show anything to. (The
    // kernel's SIGHUP says the same, unless a parent has it ignored.)
    loop_->on_terminal_lost([this] {
        program_runtime_logger()->info("终端已断开，正在退出");
        leave(128 + SIGHUP, "终端已断开");
    });
}

ProgramRuntime::~ProgramRuntime() = default;

void ProgramRuntime::retire(std::shared_ptr<backend::LLMClientBase> client) {
    if (!client)
        return;
    // A line may still be streaming from it, so it is closed now but kept
    // until the program ends.
    std::erase(clients_, client);
    retired_.push_back(client);
    tasks_.spawn(
        "close-old-client",
        [](std::shared_ptr<backend::LLMClientBase> client) -> boost::asio::awaitable<void> {
            try {
                co_await client->close();
            } catch (...) {
                if (!runtime::is_cancellation(std::current_exception()))
                    log::log_exception(program_runtime_logger(), "关闭旧客户端时出错");
            }
        }(std::move(client)));
}

void ProgramRuntime::leave(int status, std::string reason) {
    if (!exit_status_) {
        exit_status_ = status;
        exit_reason_ = std::move(reason);
    }
    loop_->exit();
}

void ProgramRuntime::exit() {
    leave(0, "用户退出");
}

boost::asio::awaitable<int> ProgramRuntime::run_on_terminal(std::string line) {
    // The program starts with the terminal as it was before the interface.
    return loop_->lend_terminal([this, line = std::move(line)](int terminal) {
        return runtime::run_in_foreground(executor(), line, terminal, signals_.saved_terminal());
    });
}

int ProgramRuntime::run(ftxui::Component base) {
    signals_.on_termination([this](int signal) {
        const char* name = sigabbrev_np(signal);
        program_runtime_logger()->info("收到信号 SIG{}，正在退出", name != nullptr ? name : "?");
        leave(128 + signal, std::string("信号 SIG") + (name != nullptr ? name : "?"));
    });
    try {
        loop_->run(std::move(base));
    } catch (...) {
        log::log_exception(program_runtime_logger(), "界面循环异常结束");
        if (!exit_status_) {
            exit_status_ = 1;
            exit_reason_ = "错误";
        }
    }
    if (!exit_status_) {
        exit_status_ = 0;
        exit_reason_ = "界面结束";
    }
    program_runtime_logger()->info("程序退出 ({})，正在清理", exit_reason_);
    try {
        auto cleanup = shutdown(*this);
        runtime::run_until_complete(io_, std::move(cleanup));
    } catch (...) {
        log::log_exception(program_runtime_logger(), "退出清理出错");
        process_groups_.kill_all();
    }
    drain();
    return *exit_status_;
}

boost::asio::awaitable<void> ProgramRuntime::shutdown(ProgramRuntime& self) {
    if (self.shutdown_hook_)
        self.shutdown_hook_();
    self.tasks_.cancel_all();
    const bool ended = co_await self.tasks_.wait_all_for(TASKS_DEADLINE);
    if (!ended)
        program_runtime_logger()->warn("{} 个后台任务未在期限内结束", self.tasks_.size());
    // A copy: retire() may still move entries meanwhile.
    auto clients = self.clients_;
    for (auto& client : clients) {
        try {
            auto closing = close_logged(client);
            const bool closed = co_await within(std::move(closing), CLOSE_DEADLINE);
            if (!closed)
                program_runtime_logger()->warn("客户端未在期限内关闭");
        } catch (...) {
            log::log_exception(program_runtime_logger(), "LLM client cleanup error");
        }
    }
    co_await self.process_groups_.terminate_all(GROUP_GRACE);
}

void ProgramRuntime::drain() {
    const auto until = std::chrono::steady_clock::now() + DRAIN_LIMIT;
    // Tasks that outlived the shutdown's deadline get what is left.
    while (!tasks_.empty() && std::chrono::steady_clock::now() < until)
        runtime::run_one_slice(io_, std::chrono::milliseconds(20));
    if (!tasks_.empty())
        program_runtime_logger()->warn("退出时仍有 {} 个后台任务", tasks_.size());
    io_.restart();
    while (io_.poll() > 0 && std::chrono::steady_clock::now() < until) {
    }
}

}  // namespace tavik::app
