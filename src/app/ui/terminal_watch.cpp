#include "app/ui/terminal_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <boost/asio/write.hpp>

#include "log/manager.hpp"

namespace tavik::app::ui {
namespace {

// What the stop signal's handler needs, so only plain data; there is one
// relay at a time.
int g_reader = -1;            // the descriptor FTXUI reads, while it is the pipe
int g_relayed_terminal = -1;  // the terminal it stood for, meanwhile
struct termios g_settings;
bool g_have_settings = false;
volatile sig_atomic_t g_taken_back = 0;
struct sigaction g_previous_stop;

// FTXUI suspends the program by restoring the terminal through its standard
// input and raising SIGTSTP. While relaying, that standard input is the
// pipe and the restore missed. So the terminal goes back behind it here,
// with the settings it had before the interface started, for the shell, and
// for FTXUI, which sets it up again through it when the program continues.
void stop_with_the_terminal(int) {
    const int saved_errno = errno;
    if (g_relayed_terminal >= 0) {
        ::dup2(g_relayed_terminal, g_reader);
        if (g_have_settings)
            ::tcsetattr(g_relayed_terminal, TCSANOW, &g_settings);
        g_taken_back = 1;
    }
    // Stop as by default, then come back to this handler on SIGCONT.
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &by_default, &ours);
    sigset_t stop;
    ::sigemptyset(&stop);
    ::sigaddset(&stop, SIGTSTP);
    ::raise(SIGTSTP);                            // held back while the handler runs,
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // taken here: the process stops
    ::sigaction(SIGTSTP, &ours, nullptr);
    errno = saved_errno;
}

bool hung_up(int fd) {
    pollfd watched{fd, POLLIN, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace

TerminalWatch::TerminalWatch(boost::asio::io_context& io, const std::string& path,
                             std::function<void()> on_input, std::function<void()> on_lost)
    : terminal_(io), to_reader_(io), on_input_(std::move(on_input)), on_lost_(std::move(on_lost)) {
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
    g_have_settings = ::tcgetattr(fd, &g_settings) == 0;
    struct sigaction action {};
    action.sa_handler = stop_with_the_terminal;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGTSTP, &action, &g_previous_stop);
}

TerminalWatch::~TerminalWatch() {
    stop_relaying();
    if (usable_) {
        ::sigaction(SIGTSTP, &g_previous_stop, nullptr);
        g_have_settings = false;
    }
}

std::string TerminalWatch::input_terminal() {
    const char* name = ::isatty(STDIN_FILENO) ? ::ttyname(STDIN_FILENO) : nullptr;
    return name ? name : "";
}

TerminalWatch::Relaying TerminalWatch::relay_input(int reader) {
    if (!usable_ || relaying_ || g_relayed_terminal >= 0)
        return Relaying(*this);
    int ends[2] = {-1, -1};
    const int terminal = ::fcntl(reader, F_DUPFD_CLOEXEC, 3);
    if (terminal < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        if (terminal >= 0)
            ::close(terminal);
        log::get_logger("tavik.app.ui")->warn("无法转接终端输入, 界面改为定时轮询");
        return Relaying(*this);
    }
    // The pipe's end FTXUI reads stays blocking: its reader takes a failed
    // read for a huge one.
    to_reader_.assign(ends[1]);
    pipe_out_ = ends[0];
    g_relayed_terminal = terminal;
    g_reader = reader;
    relaying_ = true;
    ::dup2(pipe_out_, reader);
    read_terminal();
    return Relaying(*this);
}

TerminalWatch::Relaying::~Relaying() {
    watch_.stop_relaying();
}

void TerminalWatch::keep_relaying() {
    if (relaying_ && g_taken_back) {
        g_taken_back = 0;
        ::dup2(pipe_out_, g_reader);
    }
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
                                 if (!ec)
                                     read_terminal();
                             });
}

void TerminalWatch::stop_relaying() {
    if (!relaying_)
        return;
    relaying_ = false;
    ::dup2(g_relayed_terminal, g_reader);
    const int terminal = g_relayed_terminal;
    g_relayed_terminal = -1;
    g_taken_back = 0;
    ::close(terminal);
    boost::system::error_code ignored;
    terminal_.cancel(ignored);
    // A reader still waiting on the pipe sees its end.
    to_reader_.close(ignored);
    ::close(pipe_out_);
    pipe_out_ = -1;
}

}  // namespace tavik::app::ui
