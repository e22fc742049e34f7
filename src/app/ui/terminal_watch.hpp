#pragma once

// Watches the terminal for the application loop: input on its way to FTXUI,
// and the terminal going away (an SSH connection dropped, a tmux pane
// killed).
//
// FTXUI reads standard input on a thread of its own and queues what it
// parses where the loop cannot see it. Waiting on the terminal beside that
// thread tells nothing for certain: whichever wakes first takes the bytes,
// and the kernel forgets the readiness the other was waiting for. So while
// the interface runs, this watch is the terminal's only reader: it relays
// the bytes to FTXUI through a pipe that stands in for standard input, and
// the loop knows that input came because it passed it on itself. FTXUI
// still sets the terminal's modes (through standard input, before the relay
// starts and after it ends) and reads its size (through standard output).
//
// The terminal is opened anew rather than duplicated: reading it here makes
// the descriptor non-blocking, and a duplicate of standard input would share
// that flag with standard output (one open terminal behind 0, 1 and 2),
// where a frame would then be cut off whenever the terminal is slow.

#include <array>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "runtime/signals.hpp"

namespace tavik::app::ui {

class TerminalWatch {
  public:
    // Watches the terminal device at `path` (none when empty): `on_input`
    // runs when input arrives while relaying, `on_lost` once, when the
    // terminal has hung up. `signals` learns of the relay, to put the
    // terminal back behind the reader when the program is suspended.
    TerminalWatch(boost::asio::io_context& io, runtime::Signals& signals, const std::string& path,
                  std::function<void()> on_input, std::function<void()> on_lost);
    ~TerminalWatch();
    TerminalWatch(const TerminalWatch&) = delete;
    TerminalWatch& operator=(const TerminalWatch&) = delete;

    // False when standard input is no terminal that can be watched.
    bool usable() const { return usable_; }

    // Puts the terminal back behind the relayed descriptor when it goes.
    class Relaying {
      public:
        ~Relaying();
        Relaying(const Relaying&) = delete;
        Relaying& operator=(const Relaying&) = delete;

      private:
        friend class TerminalWatch;
        explicit Relaying(TerminalWatch& watch) : watch_(watch) {}
        TerminalWatch& watch_;
    };
    // Makes `reader` (FTXUI's standard input) a pipe that this watch fills
    // with what the terminal sends, until the result is destroyed: let that
    // happen before FTXUI restores the terminal through `reader`. Call once
    // FTXUI has set the terminal up. Does nothing when not usable.
    [[nodiscard]] Relaying relay_input(int reader);
    // To suspend the program, FTXUI hands the terminal back and takes it
    // anew once the program continues (runtime::Signals::resumed says
    // when); this resumes the relay after that.
    void resume_relaying();
    // While a command has the terminal (AppLoop::lend_terminal) nothing here
    // reads it: from stop_reading() on, keys wait in the terminal for the
    // command, and FTXUI's reader, still on the pipe, takes none of them on
    // its way out. pause_relaying() puts the terminal itself behind FTXUI's
    // standard input, for FTXUI to set it up again; restart_relaying()
    // starts the relay anew once it has.
    void stop_reading();
    void pause_relaying();
    void restart_relaying();

    // The terminal standard input reads from; empty when it is none.
    static std::string input_terminal();

  private:
    void start_relaying(int reader);
    void read_terminal();
    void relay(size_t size);
    void stop_relaying();

    runtime::Signals& signals_;
    boost::asio::posix::stream_descriptor terminal_;
    boost::asio::posix::stream_descriptor to_reader_;
    std::function<void()> on_input_;
    std::function<void()> on_lost_;
    std::array<char, 4096> buffer_{};
    int pipe_out_ = -1;          // the pipe's end that stands in for the reader
    int reader_ = -1;            // the descriptor FTXUI reads, while it is the pipe
    int relayed_terminal_ = -1;  // the terminal it stood for, meanwhile
    int paused_reader_ = -1;     // the reader to relay to again after a pause
    bool usable_ = false;
    bool relaying_ = false;
    bool reading_stopped_ = false;
    bool lost_ = false;
};

}  // namespace tavik::app::ui
