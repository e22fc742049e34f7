#include "app/ui/terminal_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "log/manager.hpp"

namespace tavik::app::ui {

TerminalWatch::TerminalWatch(boost::asio::io_context& io, const std::string& path,
                             std::function<void()> on_input, std::function<void()> on_lost)
    : terminal_(io), on_input_(std::move(on_input)), on_lost_(std::move(on_lost)) {
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    boost::system::error_code ec;
    if (fd >= 0)
        terminal_.assign(fd, ec);
    if (fd < 0 || ec) {
        if (fd >= 0)
            ::close(fd);
        log::get_logger("tavik.app.ui")->warn("无法监视终端输入, 界面改为定时轮询");
        return;
    }
    usable_ = true;
}

std::string TerminalWatch::input_terminal() {
    const char* name = ::isatty(STDIN_FILENO) ? ::ttyname(STDIN_FILENO) : nullptr;
    return name ? name : "";
}

TerminalWatch::State TerminalWatch::probe(int fd) {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, 0) <= 0)
        return State::quiet;
    if (watched.revents & (POLLHUP | POLLERR | POLLNVAL))
        return State::gone;
    return (watched.revents & POLLIN) ? State::input : State::quiet;
}

void TerminalWatch::arm() {
    if (!usable_ || armed_ || lost_)
        return;
    if (const State now = probe(terminal_.native_handle()); now != State::quiet) {
        report(now);
        return;
    }
    armed_ = true;
    terminal_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                         [this](const boost::system::error_code& ec) {
                             // Aborted: the watch is being destroyed.
                             if (ec == boost::asio::error::operation_aborted)
                                 return;
                             armed_ = false;
                             // FTXUI's reader may have taken the bytes by
                             // now: the wake-up itself says input came.
                             const bool gone =
                                 ec || probe(terminal_.native_handle()) == State::gone;
                             report(gone ? State::gone : State::input);
                         });
}

void TerminalWatch::report(State state) {
    if (state == State::gone) {
        if (!lost_) {
            lost_ = true;
            on_lost_();
        }
    } else if (state == State::input) {
        on_input_();
    }
}

}  // namespace tavik::app::ui
