/*
 * Drives a terminal program inside a private tmux server, so tests can act as its user and read
 * its screen. The constructor writes a configuration and starts a detached session; after that
 * each action is one short tmux command sent through the same socket. Keys, pastes and mouse
 * reports go in, and captured screen text comes out. Input returns without waiting for the program
 * to react, so a test follows it with one of the polling waits. Columns and rows count from zero,
 * so a position from find can be handed to click, hover or wheel.
 */
#include "support/tmux.hpp"

#include <algorithm>
#include <cstdio>

#include <stdexcept>
#include <thread>

#include "sys/utf8.hpp"

namespace tavik::testing {
namespace {

// A full path, as run_process does not search PATH.
constexpr const char* TMUX = "/usr/bin/tmux";

// Inside single quotes the shell leaves everything alone but the quote itself, which is closed,
// escaped and reopened: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Terminal columns of `text`: CJK, full-width characters and pictographs
// take two.
int columns(std::string_view text) {
    int width = 0;
    for (size_t i = 0; i < text.size();) {
        const auto [code, length] = sys::decode_utf8_at(text, i);
        // "a世" counts 1 + 2 = 3 columns. The third range stops before U+FF61, where the half-width
        // forms begin.
        const bool wide = (code >= 0x2E80 && code < 0xA000) || (code >= 0xAC00 && code < 0xD7A4) ||
                          (code >= 0xFF00 && code < 0xFF61) || (code >= 0x1F300 && code < 0x1FB00);
        width += wide ? 2 : 1;
        i += length;
    }
    return width;
}

}  // namespace

TmuxSession::Options TmuxSession::program_pane(const std::filesystem::path& home,
                                               const std::string& path_prefix) {
    Options options;
    options.width = 120;
    options.height = 40;
    options.term = "xterm-256color";
    // The empty prefix has its own case because a PATH starting with a colon would also search the
    // current directory.
    options.env = {{"PATH", path_prefix.empty() ? "/usr/bin:/bin" : path_prefix + ":/usr/bin:/bin"},
                   {"HOME", home.string()},
                   {"LANG", "C.UTF-8"}};
    return options;
}

TmuxSession::TmuxSession(const std::vector<std::string>& command, const Options& options)
    : socket_(dir_ / "socket"), env_(options.env) {
    // A socket and configuration of its own keep the session apart from any tmux the user runs.
    // Without a status line, all rows belong to the program. A pane that remains after exit still
    // shows the program's last screen, and set-clipboard lets text the program copies through the
    // terminal arrive as a tmux buffer, where newest_buffer finds it.
    const auto config = dir_ / "tmux.conf";
    write_text(config, "set -g default-terminal " + shell_quote(options.term) +
                           "\n"
                           "set -g status off\n"
                           "set -g remain-on-exit on\n"
                           "set -g set-clipboard on\n"
                           "set -g history-limit 0\n");
    // The server's environment becomes the pane's: exactly what the test chose.
    std::string line;
    // tmux hands a single command argument to a shell, so each word is quoted to reach the program
    // unchanged.
    for (const auto& word : command)
        line += shell_quote(word) + " ";
    std::vector<std::string> args{TMUX,
                                  "-S",
                                  socket_.string(),
                                  "-f",
                                  config.string(),
                                  "new-session",
                                  "-d",
                                  "-x",
                                  std::to_string(options.width),
                                  "-y",
                                  std::to_string(options.height),
                                  line};
    // The session is detached, so this call returns while the server goes on running; the
    // destructor has to stop it.
    const auto started = run_process(args, env_);
    if (started.status != 0)
        throw std::runtime_error("tmux did not start: " + started.err);
}

TmuxSession::~TmuxSession() {
    tmux({"kill-server"});
}

// A failing command does not throw here; callers that care look at the status.
ProcessResult TmuxSession::tmux(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TMUX, "-S", socket_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env_);
}

// tmux translates key names here, so "Enter" presses the key.
void TmuxSession::send_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
}

void TmuxSession::type(std::string_view text) {
    // With -l the text is literal: "Enter" types five letters.
    tmux({"send-keys", "-l", std::string(text)});
}

void TmuxSession::paste(std::string_view text) {
    tmux({"set-buffer", "-b", "test-paste", std::string(text)});
    // -p adds the bracketed-paste marks if the program has asked for them, and -d deletes the
    // buffer after use. tmux turns line feeds into carriage returns on the way.
    tmux({"paste-buffer", "-p", "-d", "-b", "test-paste"});
}

void TmuxSession::click(int column, int row) {
    // Mouse reports count from one, so click(4, 2) sends cell 5;3, first with M for the press and
    // then with m for the release.
    const std::string cell = std::to_string(column + 1) + ";" + std::to_string(row + 1);
    send_bytes("\x1b[<0;" + cell + "M" + "\x1b[<0;" + cell + "m");
}

void TmuxSession::hover(int column, int row) {
    // Button code 35: movement (32) with no button (3).
    send_bytes("\x1b[<35;" + std::to_string(column + 1) + ";" + std::to_string(row + 1) + "M");
}

void TmuxSession::wheel(int column, int row, bool down) {
    // Buttons 64 and 65 of the SGR mouse report are the wheel's two ways.
    send_bytes("\x1b[<" + std::string(down ? "65" : "64") + ";" + std::to_string(column + 1) + ";" +
               std::to_string(row + 1) + "M");
}

void TmuxSession::send_bytes(std::string_view bytes) {
    std::vector<std::string> args{"send-keys", "-H"};
    // Each byte becomes two hex digits, escape being 1b. The loop variable is unsigned because a
    // negative char would be widened to ffffffxx and cut to the wrong two digits.
    for (unsigned char c : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        args.push_back(hex);
    }
    tmux(args);
}

void TmuxSession::resize(int width, int height) {
    tmux({"resize-window", "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::optional<std::pair<int, int>> TmuxSession::find(std::string_view text) {
    const std::string screen = capture();
    int row = 0;
    for (size_t at = 0; at < screen.size(); ++row) {
        // The last line may lack a newline; min then turns npos into the end of the screen.
        const size_t end = std::min(screen.find('\n', at), screen.size());
        const std::string_view line = std::string_view(screen).substr(at, end - at);
        // The column is measured in terminal cells, not bytes: in "世 ok" the text "ok" is at
        // column 3, though its byte offset is 4. The first match from the top wins, and text
        // broken over two rows is not found.
        if (const size_t found = line.find(text); found != std::string_view::npos)
            return std::pair{columns(line.substr(0, found)), row};
        at = end + 1;
    }
    return std::nullopt;
}

std::string TmuxSession::capture(bool styles) {
    std::vector<std::string> args{"capture-pane", "-p"};
    // -e keeps colours and attributes as escape sequences, which can split a text that looks
    // continuous on the screen.
    if (styles)
        args.push_back("-e");
    return tmux(args).out;
}

bool TmuxSession::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
    return poll_screen(
        [&](const std::string& screen) { return screen.find(text) != std::string::npos; }, timeout);
}

// This also succeeds at once for text that has not appeared yet, so wait for its appearance first.
bool TmuxSession::wait_gone(std::string_view text, std::chrono::milliseconds timeout) {
    return poll_screen(
        [&](const std::string& screen) { return screen.find(text) == std::string::npos; }, timeout);
}

bool TmuxSession::poll_screen(const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The screen is captured and tested before the deadline is checked, so at least one look is
    // taken.
    while (!done(capture())) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::pair<int, int> TmuxSession::cursor() {
    const auto out = tmux({"display-message", "-p", "#{cursor_x} #{cursor_y}"}).out;
    const auto space = out.find(' ');
    // For "12 3" the result is column 12, row 3; stoi stops at the newline that ends the output.
    return {std::stoi(out.substr(0, space)), std::stoi(out.substr(space + 1))};
}

std::optional<std::string> TmuxSession::newest_buffer() {
    const auto shown = tmux({"show-buffer"});
    // show-buffer fails when there is no buffer to show, which becomes nullopt, as distinct from a
    // buffer's text.
    if (shown.status != 0)
        return std::nullopt;
    return shown.out;
}

}  // namespace tavik::testing
