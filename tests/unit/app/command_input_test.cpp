// The command input's keys: the history on Up, Down and Escape, multi-line
// text, and what Enter hands on and keeps.
#include "app/command_input.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>

#include "support/support.hpp"
#include "unit/app_ui/render.hpp"

namespace tavik::app {
namespace {

using ftxui::Event;
using tavik::testing::TempDir;

// Escape followed by a carriage return, sent as one event, so the input can tell it from a plain
// Return, which submits.
const Event ALT_ENTER = Event::Special("\x1b\r");

// The input as the assistant has it: beside an output area in a vertical
// container, its history in a temporary file, and a submit that takes a line
// unless the assistant is busy, clearing the input as the assistant does.
class CommandInputTest : public ::testing::Test {
  protected:
    void SetUp() override { restart(); }

    // A new input on the same history file, as after a restart.
    void restart() {
        // The text goes before the new input is built on it, so a restart begins with an empty
        // draft; `submitted` and `busy` carry over.
        text.clear();
        input = command_input(text, {.placeholder = "Enter command or question...",
                                     .history_file = dir / "history",
                                     .on_submit = [this](const std::string& line) {
                                         // Refusing has to come before the push and the clear: the
                                         // line then stays in `text` and out of `submitted`, and
                                         // the tests expect it to be missing from the history too.
                                         if (busy)
                                             return false;
                                         submitted.push_back(line);
                                         text.clear();
                                         return true;
                                     }});
        output = ftxui::Renderer([](bool) { return ftxui::text("output"); });
        layout = ftxui::Container::Vertical({output, input});
        // The container starts with its first child, `output`, active, so without this the keys
        // sent through `layout` would never reach the input. It has to follow the building of
        // `layout`, since focus is taken through the parent.
        input->TakeFocus();
    }

    // Sends one event per byte, so it suits ASCII text; a multi-byte character would arrive in
    // pieces.
    void type(std::string_view keys) {
        for (char c : keys)
            layout->OnEvent(Event::Character(c));
    }
    void press(const Event& key) { layout->OnEvent(key); }
    void submit(std::string_view line) {
        type(line);
        press(Event::Return);
    }

    // The input drawn `rows` high, one string per row, trailing blanks cut.
    std::vector<std::string> drawn(int rows) {
        const std::string screen =
            ui::draw(ftxui::vbox({input->Render(), ftxui::filler()}), 30, rows);
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (int row = 0; row < rows; ++row) {
            // The last row has no newline after it, so `find` gives npos and the minimum turns
            // that into the end of the text.
            const std::size_t end = std::min(screen.find('\n', at), screen.size());
            lines.push_back(screen.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    TempDir dir;
    // Shared with the input, which edits it in place. Declared before the components, it is
    // destroyed after them.
    std::string text;
    bool busy = false;
    std::vector<std::string> submitted;
    ftxui::Component input;
    ftxui::Component output;
    ftxui::Component layout;
};

TEST_F(CommandInputTest, UpAndDownWalkTheHistoryWithThePrefixTyped) {
    for (const char* line : {"systemctl status nginx", "ls /var/log", "systemctl restart nginx"})
        submit(line);
    // The walk below runs on a fresh input, so the lines it recalls must have come back from the
    // history file.
    restart();

    struct Step {
        const char* what;  // keys typed, or "UP", "DOWN", "ESC"
        const char* shown;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the second case "sys" makes Up step over "ls /var/log" to the older systemctl line. In
    // the last, the typed x makes "ls /var/logx" the new prefix; no entry starts with it, so Up
    // leaves the text alone.
    const Case cases[] = {
        {"newest first, Down back to the empty draft",
         {{"UP", "systemctl restart nginx"},
          {"UP", "ls /var/log"},
          {"UP", "systemctl status nginx"},
          {"UP", "systemctl status nginx"},
          {"DOWN", "ls /var/log"},
          {"DOWN", "systemctl restart nginx"},
          {"DOWN", ""},
          {"DOWN", ""}}},
        {"a prefix recalls only lines starting with it",
         {{"sys", "sys"},
          {"UP", "systemctl restart nginx"},
          {"UP", "systemctl status nginx"},
          {"DOWN", "systemctl restart nginx"},
          {"DOWN", "sys"}}},
        {"Escape leaves the walk with the typed text",
         {{"sys", "sys"}, {"UP", "systemctl restart nginx"}, {"ESC", "sys"}, {"ESC", "sys"}}},
        {"an edited recall searches again from its text",
         {{"UP", "systemctl restart nginx"},
          {"UP", "ls /var/log"},
          {"ESC", ""},
          {"l", "l"},
          {"UP", "ls /var/log"},
          {"x", "ls /var/logx"},
          {"UP", "ls /var/logx"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one input, so each begins from an empty text with an Escape to end a
        // walk.
        text.clear();
        press(Event::Escape);
        for (const auto& step : c.steps) {
            // A std::string, because comparing the `const char*` with "UP" would compare
            // addresses.
            const std::string what = step.what;
            if (what == "UP")
                press(Event::ArrowUp);
            else if (what == "DOWN")
                press(Event::ArrowDown);
            else if (what == "ESC")
                press(Event::Escape);
            else
                type(what);
            EXPECT_EQ(text, step.shown) << "after " << what;
            // An arrow the input left unhandled would go on to the vertical container, where Up
            // moves the focus to `output`; so it must be consumed even at the oldest entry.
            EXPECT_TRUE(input->Focused()) << "Up and Down never take the focus away";
        }
    }
}

TEST_F(CommandInputTest, EnterSubmitsWhatIsShownAndTheHistoryKeepsWhatWasTaken) {
    submit("df -h");
    press(Event::ArrowUp);
    type(" /var");
    press(Event::Return);
    EXPECT_EQ(submitted, (std::vector<std::string>{"df -h", "df -h /var"}));

    // Taken by the submit but led by a blank, which keeps it out of the history.
    submit(" export TOKEN=s3cret");
    busy = true;
    submit("uptime");
    EXPECT_EQ(text, "uptime") << "a line not taken stays in the input";
    busy = false;
    text.clear();

    restart();
    // One Up must land on "df -h /var"; either of the two later lines, had it been kept, would
    // show first.
    press(Event::ArrowUp);
    EXPECT_EQ(text, "df -h /var") << "neither the blank-led line nor the refused one was kept";
    press(Event::ArrowUp);
    EXPECT_EQ(text, "df -h");
}

TEST_F(CommandInputTest, AltEnterAndPasteMakeRowsThatEnterSubmitsWhole) {
    submit("df -h");
    type("why is");
    press(ALT_ENTER);
    type("it slow?");
    EXPECT_EQ(text, "why is\nit slow?");
    press(Event::Character("\nfirst\nsecond"));  // a paste, as the loop hands it on
    EXPECT_EQ(text, "why is\nit slow?\nfirst\nsecond");
    press(Event::Return);
    EXPECT_EQ(submitted, (std::vector<std::string>{"df -h", "why is\nit slow?\nfirst\nsecond"}));

    // A recalled multi-line entry is walked past whole, whatever row the
    // caret is on.
    submit("uptime");
    press(Event::ArrowUp);
    press(Event::ArrowUp);
    EXPECT_EQ(text, "why is\nit slow?\nfirst\nsecond");
    // The recalled entry has four rows, yet a single Up leaves it for the older "df -h" instead of
    // moving the caret up a row.
    press(Event::ArrowUp);
    EXPECT_EQ(text, "df -h");
    press(Event::ArrowDown);
    press(Event::ArrowDown);
    EXPECT_EQ(text, "uptime");

    // In a text being written, Up and Down move between its rows.
    press(Event::Escape);
    type("one");
    press(ALT_ENTER);
    type("two");
    // The caret goes from the end of "two" to the end of "one", where X lands; Down then brings it
    // back to the end of "two" for the Y.
    press(Event::ArrowUp);
    type("X");
    press(Event::ArrowDown);
    type("Y");
    EXPECT_EQ(text, "oneX\ntwoY");
}

TEST_F(CommandInputTest, GrowsToEightRowsThenScrollsWithTheCaret) {
    EXPECT_EQ(drawn(3)[0], "Enter command or question...");
    type("a");
    press(ALT_ENTER);
    type("b");
    // The input takes two rows for its two lines, and the filler leaves the third blank.
    EXPECT_EQ(drawn(3), (std::vector<std::string>{"a", "b", ""}));

    text.clear();
    for (int row = 1; row <= 12; ++row) {
        // No break before the first row, so the text has exactly twelve rows.
        if (row > 1)
            press(ALT_ENTER);
        type("row " + std::to_string(row));
    }
    // Ten rows are drawn, two more than the input may take, so the cap shows. With the caret on
    // row 12, the eight in view are 5 to 12.
    std::vector<std::string> rows = drawn(10);
    EXPECT_EQ(rows[0], "row 5");
    EXPECT_EQ(rows[7], "row 12") << "the caret's row is in view";
    EXPECT_EQ(rows[8], "") << "no more than eight rows";
}

}  // namespace
}  // namespace tavik::app
