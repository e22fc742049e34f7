#pragma once

// Drives a program in a private tmux server, for end-to-end tests of the
// full-screen interface: keys, pastes and resizes go in, the screen's text,
// the cursor and tmux's paste buffer come out.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/support.hpp"

namespace tavik::testing {

class TmuxSession {
  public:
    struct Options {
        int width = 80;
        int height = 24;
        // The pane's whole environment (tmux adds TMUX, TMUX_PANE and TERM).
        std::map<std::string, std::string> env;
        std::string term = "xterm";
    };

    // The pane the program's tests run it in: 120×40 with 256 colours, and
    // an environment of only PATH (`path_prefix` before the system's
    // folders), HOME and a UTF-8 locale.
    static Options program_pane(const std::filesystem::path& home,
                                const std::string& path_prefix = "");

    // Starts `command` in the pane of a new detached session. The pane
    // stays when the command ends, so its last screen can still be read.
    TmuxSession(const std::vector<std::string>& command, const Options& options);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // tmux key names: "C-c", "Enter", "Escape", "Up".
    void send_keys(const std::vector<std::string>& keys);
    // Types `text` key by key.
    void type(std::string_view text);
    // Pastes `text` as a terminal would (bracketed when the program asked).
    void paste(std::string_view text);
    void resize(int width, int height);
    // A left click on a cell (columns and rows from 0), sent as the SGR mouse
    // report a terminal sends when the program asked for mouse reports.
    void click(int column, int row);
    // The pointer moved onto a cell with no button held, reported as
    // terminals do when the program asked for every movement.
    void hover(int column, int row);
    // One turn of the mouse wheel over a cell, reported the same way.
    void wheel(int column, int row, bool down);

    // Where `text` first shows in the pane: column and row, from 0 (wide
    // characters before it take two columns). Nothing when it is not there.
    std::optional<std::pair<int, int>> find(std::string_view text);

    // The visible text of the pane; with `styles`, including its SGR codes.
    std::string capture(bool styles = false);
    // Polls the screen until `text` is on it; false after `timeout`.
    bool wait_for(std::string_view text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Polls until `text` is no longer on the screen.
    bool wait_gone(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Column and row of the terminal cursor, from 0.
    std::pair<int, int> cursor();
    // The newest paste buffer, where OSC 52 copies land.
    std::optional<std::string> newest_buffer();

    // Runs a tmux command against this server.
    ProcessResult tmux(const std::vector<std::string>& args);

    // Bytes as the terminal would send them, past tmux's key bindings.
    void send_bytes(std::string_view bytes);

  private:
    bool poll_screen(const std::function<bool(const std::string&)>& done,
                     std::chrono::milliseconds timeout);

    TempDir dir_;
    std::filesystem::path socket_;
    std::map<std::string, std::string> env_;
};

}  // namespace tavik::testing
