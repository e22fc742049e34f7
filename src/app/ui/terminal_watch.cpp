#include "app/ui/terminal_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <boost/asio/write.hpp>

#include "log/manager.hpp"

namespace tavik::app::ui {
namespace {

bool hung_up(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace

TerminalWatch::TerminalWatch(boost::asio::io_context& io, runtime::Signals& signals,
                             const std::string& path, std::function<void()> on_input,
                             std::function<void()> on_lost)
    : signals_(signals),
      terminal_(io),
      to_reader_(io),
      on_input_(std::move(on_input)),
      on_lost_(std::move(on_lost)) {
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
    // Its own opening of the terminal: the flag stays away from standard
    // output.
    terminal_.non_blocking(true, ec);
    usable_ = true;
}

TerminalWatch::~TerminalWatch() {
    stop_relaying();
}

std::string TerminalWatch::input_terminal() {
    const char* name = ::isatty(STDIN_FILENO) ? ::ttyname(STDIN_FILENO) : nullptr;
    return name ? name : "";
}

TerminalWatch::Relaying TerminalWatch::relay_input(int reader) {
    start_relaying(reader);
    return Relaying(*this);
}

void TerminalWatch::start_relaying(int reader) {
    if (!usable_ || relaying_)
        return;
    int ends[2] = {-1, -1};
    const int terminal = ::fcntl(reader, F_DUPFD_CLOEXEC, 3);
    if (terminal < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        if (terminal >= 0)
            ::close(terminal);
        log::get_logger("tavik.app.ui")->warn("无法转接终端输入, 界面改为定时轮询");
        return;
    }
    // The pipe's end FTXUI reads stays blocking: its reader takes a failed
    // read for a huge one.
    to_reader_.assign(ends[1]);
    pipe_out_ = ends[0];
    relayed_terminal_ = terminal;
    reader_ = reader;
    relaying_ = true;
    signals_.relay_started(terminal, reader);
    ::dup2(pipe_out_, reader);
    read_terminal();
}

TerminalWatch::Relaying::~Relaying() {
    watch_.stop_relaying();
}

void TerminalWatch::stop_reading() {
    reading_stopped_ = true;
    boost::system::error_code ignored;
    terminal_.cancel(ignored);
    // FTXUI's reader, waiting on the pipe with a time-out, sees its end at
    // once and so ends without waiting out the time-out when FTXUI stops it.
    to_reader_.close(ignored);
}

void TerminalWatch::pause_relaying() {
    if (!relaying_)
        return;
    paused_reader_ = reader_;
    stop_relaying();
}

void TerminalWatch::restart_relaying() {
    reading_stopped_ = false;
    if (paused_reader_ >= 0)
        start_relaying(std::exchange(paused_reader_, -1));
}

void TerminalWatch::resume_relaying() {
    if (relaying_)
        ::dup2(pipe_out_, reader_);
}

// Waited for, then read: in FTXUI's raw mode a read with nothing to read
// returns at once with nothing, as at the end of a file.
void TerminalWatch::read_terminal() {
    terminal_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                         [this](const boost::system::error_code& ec) {
                             if (ec == boost::asio::error::operation_aborted)
                                 return;  // the relay has ended
                             const int fd = terminal_.native_handle();
                             const ssize_t got =
                                 ec ? -1 : ::read(fd, buffer_.data(), buffer_.size());
                             if (got > 0) {
                                 on_input_();
                                 relay(size_t(got));
                                 return;
                             }
                             if (ec || (got < 0 && errno == EIO) || hung_up(fd)) {
                                 if (!lost_) {
                                     lost_ = true;
                                     on_lost_();
                                 }
                                 return;
                             }
                             read_terminal();  // nothing there after all
                         });
}

// The next read waits until FTXUI has taken this one: a large paste holds
// back in the terminal rather than here.
void TerminalWatch::relay(size_t size) {
    boost::asio::async_write(to_reader_, boost::asio::buffer(buffer_.data(), size),
                             [this](const boost::system::error_code& ec, size_t) {
                                 if (!ec && !reading_stopped_)
                                     read_terminal();
                             });
}

void TerminalWatch::stop_relaying() {
    if (!relaying_)
        return;
    relaying_ = false;
    signals_.relay_ended();
    ::dup2(relayed_terminal_, reader_);
    ::close(std::exchange(relayed_terminal_, -1));
    boost::system::error_code ignored;
    terminal_.cancel(ignored);
    // A reader still waiting on the pipe sees its end.
    to_reader_.close(ignored);
    ::close(pipe_out_);
    pipe_out_ = -1;
}

}  // namespace tavik::app::ui
