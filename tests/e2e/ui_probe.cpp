// A tiny full-screen program on the UI kit for the end-to-end tests: it
// shows the last key binding it ran, how many frames it drew, the terminal
// size and what was submitted, so a test in tmux can read all of it.

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/terminal.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>

#include "app/ui/app_loop.hpp"
#include "app/ui/footer.hpp"

namespace ui = tavik::app::ui;
using namespace std::chrono_literals;

// Wires one input field, a status view and a set of key bindings to an application loop, then
// hands the view to that loop. The handlers share main's local variables by reference: key
// handlers and the input's enter handler write them, and the renderer turns their current values
// into text lines on each call. Quitting goes through a dialog whose yes or no answer decides
// whether the loop is told to exit; a termination signal exits without asking.
int main() {
    boost::asio::io_context io;
    tavik::runtime::Signals signals(io.get_executor());
    ui::AppLoop loop(io, signals);
    signals.on_termination([&](int) { loop.exit(); });
    auto& screens = loop.screens();

    std::string last_key = "none";
    std::string line;
    std::string submitted;
    int submissions = 0;
    // Raised inside the render callback, so it counts calls of that callback, and the first one
    // shows 1.
    int frames = 0;

    ftxui::InputOption input_option;
    input_option.multiline = false;
    // The text is copied before the clear because line is also the field's own buffer. Enter on an
    // empty field still counts as a submission.
    input_option.on_enter = [&] {
        submitted = line;
        ++submissions;
        line.clear();
    };
    auto input = ftxui::Input(&line, "type here", input_option);
    // Passing input as the child lets it receive events, while the lambda alone decides what is
    // drawn.
    auto base = ftxui::Renderer(input, [&] {
        const auto size = ftxui::Terminal::Size();
        return ftxui::vbox({
            ftxui::text("last key: " + last_key),
            ftxui::text("frames: " + std::to_string(++frames)),
            ftxui::text("size " + std::to_string(size.dimx) + "x" + std::to_string(size.dimy)),
            ftxui::text((::fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) != 0 ? "output: non-blocking"
                                                                            : "output: blocking"),
            ftxui::text("submitted " + std::to_string(submissions) + ": " + submitted),
            ftxui::hbox({ftxui::text("> "), input->Render()}),
            ftxui::filler(),
            ui::footer(screens.active_bindings()),
        });
    });

    // The key is captured by copy because the parameter is gone once note returns; last_key must
    // be a reference so the view sees the change.
    auto note = [&](std::string key) { return [&last_key, key] { last_key = key; }; };
    auto& keys = loop.keys();
    keys.bind({"ctrl+c", "cancel", "Cancel", note("ctrl+c"), true, true});
    keys.bind({"ctrl+s", "settings", "Settings", note("ctrl+s")});
    // The key is noted before the dialog check, so a repeated ctrl+q still shows up without
    // stacking a second dialog.
    keys.bind({"ctrl+q", "request_quit", "Quit", [&] {
                   last_key = "ctrl+q";
                   if (screens.top_is("exit-dialog"))
                       return;
                   auto dialog =
                       ftxui::Renderer([] { return ftxui::text("Quit? y/n") | ftxui::border; }) |
                       ftxui::CatchEvent([&](ftxui::Event event) {
                           // Returning false marks the event as not handled here, so keys other
                           // than y and n leave the dialog open.
                           if (event != ftxui::Event::y && event != ftxui::Event::n)
                               return false;
                           screens.dismiss(event == ftxui::Event::y);
                           return true;
                       });
                   screens.push_for<bool>(dialog,
                                          [&](std::optional<bool> quit) {
                                              // A dialog closed without an answer gives an empty
                                              // optional, which counts as no.
                                              if (quit.value_or(false))
                                                  loop.exit();
                                          },
                                          {.name = "exit-dialog"});
               }});
    keys.bind({"ctrl+y", "copy", "Copy", [&] { loop.copy_to_clipboard("clipboard-check"); }});
    keys.bind({"ctrl+t", "toast", "Toast",
               [&] { loop.toasts().notify("toast-check", ui::Severity::warning, "Title", 1s); }});
    keys.bind({"ctrl+x", "crash", "Crash",
               [] {
                   // A real fault, not a raised signal, and not at address 0,
                   // which a sanitizer build would catch before the CPU does.
                   volatile std::uintptr_t address = 8;
                   *reinterpret_cast<volatile int*>(address) = 1;
               },
               false});

    // The callbacks' captured locals belong to main, so they stay alive throughout this call.
    loop.run(base);
    return 0;
}
