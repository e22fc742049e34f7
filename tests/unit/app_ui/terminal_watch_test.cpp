#include "app/ui/terminal_watch.hpp"

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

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

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        io.get_executor()};
    int master = -1;
    int slave = -1;
    std::string path;
    int inputs = 0;
    int losses = 0;
};

TEST_F(TerminalWatchTest, WakesOnInputAndReportsAHangUpOnce) {
    TerminalWatch watch(
        io, path, [&] { ++inputs; }, [&] { ++losses; });
    ASSERT_TRUE(watch.usable());
    watch.arm();
    io.run_for(20ms);
    EXPECT_EQ(inputs, 0) << "nothing typed yet";

    type("k\n");
    EXPECT_TRUE(run_until([&] { return inputs == 1; }));
    watch.arm();
    EXPECT_EQ(inputs, 2) << "input nobody has read yet is reported at once";
    char buffer[16];
    ASSERT_GT(::read(slave, buffer, sizeof buffer), 0);  // what FTXUI's reader does

    watch.arm();
    ::close(master);
    master = -1;
    EXPECT_TRUE(run_until([&] { return losses == 1; }));
    watch.arm();
    io.restart();
    io.run_for(20ms);
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(inputs, 2);
}

TEST_F(TerminalWatchTest, WithoutATerminalThereIsNothingToWatch) {
    TerminalWatch watch(
        io, "", [&] { ++inputs; }, [&] { ++losses; });
    EXPECT_FALSE(watch.usable());
    watch.arm();
    io.run_for(10ms);
    EXPECT_EQ(inputs + losses, 0);
}

}  // namespace
}  // namespace tavik::app::ui
