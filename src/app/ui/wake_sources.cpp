#include "app/ui/wake_sources.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include "log/manager.hpp"

namespace tavik::app::ui {
namespace {

bool input_waiting(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
}

}  // namespace

WakeSources::WakeSources(boost::asio::io_context& io, std::function<void()> on_input,
                         std::function<void()> on_resize)
    : input_(io), resize_(io), on_input_(std::move(on_input)), on_resize_(std::move(on_resize)) {
    // The terminal opened anew, not a duplicate of standard input: waiting
    // makes the descriptor non-blocking, and a duplicate shares that flag
    // with standard output (one open terminal behind 0, 1 and 2), where a
    // frame would then be cut off whenever the terminal is slow to read.
    const char* terminal = ::isatty(STDIN_FILENO) ? ::ttyname(STDIN_FILENO) : nullptr;
    const int fd = terminal ? ::open(terminal, O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
    boost::system::error_code ec;
    if (fd >= 0)
        input_.assign(fd, ec);
    if (fd < 0 || ec) {
        if (fd >= 0)
            ::close(fd);
        log::get_logger("tavik.app.ui")->warn("无法监视终端输入, 界面改为定时轮询");
        return;
    }
    usable_ = true;
    resize_.add(SIGWINCH, ec);
    if (!ec)
        wait_for_resize();
}

bool WakeSources::arm() {
    if (!usable_ || armed_)
        return false;
    if (input_waiting(input_.native_handle()))
        return true;
    armed_ = true;
    input_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                      [this](const boost::system::error_code& ec) {
                          // Aborted: the watch is being destroyed.
                          if (ec == boost::asio::error::operation_aborted)
                              return;
                          armed_ = false;
                          if (ec) {
                              usable_ = false;
                              return;
                          }
                          on_input_();
                      });
    return false;
}

void WakeSources::wait_for_resize() {
    resize_.async_wait([this](const boost::system::error_code& ec, int) {
        if (ec)
            return;
        on_resize_();
        wait_for_resize();
    });
}

}  // namespace tavik::app::ui
