#pragma once

// Watches the terminal for the application loop: input on its way to FTXUI,
// and the terminal going away (an SSH connection dropped, a tmux pane
// killed). FTXUI reads the terminal on a thread of its own, so the bytes are
// never read here: readiness is only a hint that a key is coming, and the
// loop then looks at FTXUI's queue quickly for a while. The hint is not
// certain (FTXUI's reader may take the bytes before the wait sees them), so
// the loop still looks now and then by itself.
//
// The terminal is opened anew rather than duplicated: waiting makes the
// descriptor non-blocking, and a duplicate of standard input would share
// that flag with standard output (one open terminal behind 0, 1 and 2),
// where a frame would then be cut off whenever the terminal is slow.

#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace tavik::app::ui {

class TerminalWatch {
  public:
    enum class State { quiet, input, gone };

    // Watches the terminal device at `path` (none when empty): `on_input`
    // runs when input arrives while armed, `on_lost` once, when the
    // terminal has hung up.
    TerminalWatch(boost::asio::io_context& io, const std::string& path,
                  std::function<void()> on_input, std::function<void()> on_lost);
    TerminalWatch(const TerminalWatch&) = delete;
    TerminalWatch& operator=(const TerminalWatch&) = delete;

    // False when standard input is no terminal that can be watched.
    bool usable() const { return usable_; }
    // Starts a wait unless one is pending. What is already there (input,
    // a hang-up) is reported at once: a wait sees only what comes after it
    // started.
    void arm();

    // What `fd` has to say right now.
    static State probe(int fd);
    // The terminal standard input reads from; empty when it is none.
    static std::string input_terminal();

  private:
    void report(State state);

    boost::asio::posix::stream_descriptor terminal_;
    std::function<void()> on_input_;
    std::function<void()> on_lost_;
    bool usable_ = false;
    bool armed_ = false;
    bool lost_ = false;
};

}  // namespace tavik::app::ui
