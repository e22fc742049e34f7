#include "app/ui/terminal_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

namespace tavik::app::ui {
namespace {

using namespace std::chrono_literals;

// A real pseudo-terminal: the test types on its master side as a terminal
// emulator would, and hangs up by closing it.
class TerminalWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        // Raw, as FTXUI sets it: bytes pass as they are typed, and a read
        // with nothing to read returns at once.
        termios raw{};
        ASSERT_EQ(::tcgetattr(slave, &raw), 0);
        ::cfmakeraw(&raw);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    }
    void TearDown() override {
        if (master >= 0)
            ::close(master);
        ::close(slave);
    }

    // Runs the loop until `done` holds or a second has passed.
    bool run_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            io.restart();
            io.run_for(5ms);
        }
        return done();
    }

    void type(const char* text) { ASSERT_GT(::write(master, text, strlen(text)), 0); }

    // A watch of `terminal` that counts its reports in `inputs` and `losses`.
    TerminalWatch watch_of(const std::string& terminal) {
        return TerminalWatch(
            io, signals, terminal, [this] { ++inputs; }, [this] { ++losses; });
    }

    boost::asio::io_context io;
    runtime::Signals signals{io.get_executor()};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        io.get_executor()};
    int master = -1;
    int slave = -1;
    std::string path;
    int inputs = 0;
    int losses = 0;
};

// The descriptor FTXUI would read: here a second opening of the terminal.
int open_reader(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

// Reads what is waiting on `fd` without blocking.
std::string read_waiting(int fd) {
    std::string out;
    char buffer[4096];
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        out.append(buffer, size_t(got));
    }
    return out;
}

TEST_F(TerminalWatchTest, RelaysInputToTheReaderAndGivesTheTerminalBack) {
    const int reader = open_reader(path);
    ASSERT_GE(reader, 0);
    TerminalWatch watch = watch_of(path);
    ASSERT_TRUE(watch.usable());
    std::string relayed;
    {
        const auto relaying = watch.relay_input(reader);
        EXPECT_FALSE(::isatty(reader)) << "the reader reads the relay's pipe";
        io.run_for(20ms);
        EXPECT_EQ(inputs, 0) << "nothing typed yet";
        type("k");
        EXPECT_TRUE(run_until([&] {
            relayed += read_waiting(reader);
            return relayed == "k";
        }));
        EXPECT_EQ(inputs, 1) << "the loop learns of every key it relays";
        type("\x1b[A");
        EXPECT_TRUE(run_until([&] {
            relayed += read_waiting(reader);
            return relayed == "k\x1b[A";
        }));
    }
    EXPECT_TRUE(::isatty(reader)) << "the terminal is back behind the reader";
    type("x");
    io.restart();
    io.run_for(20ms);
    EXPECT_EQ(read_waiting(reader), "x") << "no longer relayed, read where it is";
    ::close(reader);
}

// A paste far larger than the pipe arrives whole and in order, while the
// reader takes it in small reads as FTXUI's does.
TEST_F(TerminalWatchTest, RelaysALargePasteWhole) {
    const int reader = open_reader(path);
    ASSERT_GE(reader, 0);
    TerminalWatch watch = watch_of(path);
    const auto relaying = watch.relay_input(reader);
    std::string paste;
    for (int i = 0; paste.size() < 300 * 1024; ++i)
        paste += "pasted line " + std::to_string(i) + "\r";
    std::thread typist([&] {
        for (size_t at = 0; at < paste.size();) {
            const ssize_t put = ::write(master, paste.data() + at, paste.size() - at);
            if (put <= 0)
                return;
            at += size_t(put);
        }
    });
    std::string relayed;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (relayed.size() < paste.size() && std::chrono::steady_clock::now() < deadline) {
        io.restart();
        io.poll();
        char small[100];
        pollfd ready{reader, POLLIN, 1};
        if (::poll(&ready, 1, 1) > 0 && (ready.revents & POLLIN)) {
            const ssize_t got = ::read(reader, small, sizeof small);
            if (got > 0)
                relayed.append(small, size_t(got));
        }
    }
    typist.join();
    EXPECT_EQ(relayed.size(), paste.size());
    EXPECT_TRUE(relayed == paste) << "the paste arrived changed";
    ::close(reader);
}

TEST_F(TerminalWatchTest, ReportsAHangUpOnce) {
    const int reader = open_reader(path);
    ASSERT_GE(reader, 0);
    TerminalWatch watch = watch_of(path);
    const auto relaying = watch.relay_input(reader);
    ::close(master);
    master = -1;
    EXPECT_TRUE(run_until([&] { return losses == 1; }));
    io.restart();
    io.run_for(20ms);
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(inputs, 0);
    ::close(reader);
}

TEST_F(TerminalWatchTest, WithoutATerminalNothingIsRelayed) {
    const int reader = open_reader(path);
    ASSERT_GE(reader, 0);
    TerminalWatch watch = watch_of("");
    EXPECT_FALSE(watch.usable());
    const auto relaying = watch.relay_input(reader);
    EXPECT_TRUE(::isatty(reader)) << "the reader keeps the terminal";
    type("k");
    io.run_for(10ms);
    EXPECT_EQ(inputs + losses, 0);
    ::close(reader);
}

}  // namespace
}  // namespace tavik::app::ui
