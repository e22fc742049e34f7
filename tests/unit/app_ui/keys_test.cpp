/*
 * Checks the path of a key from its name to its effect. Names are translated to terminal events
 * and back, and different encodings of Home and End are reduced to one. Key maps wrapped around a
 * widget then decide whether a binding or the widget gets an event. The footer draws the same
 * bindings as a one-row list that shrinks with the width.
 */
#include "app/ui/keys.hpp"

#include <gtest/gtest.h>

#include <ftxui/component/component.hpp>

#include "app/ui/footer.hpp"
#include "render.hpp"

namespace tavik::app::ui {
namespace {

using ftxui::Event;

// Each pair is checked in both directions, so a name read from a binding can be shown again
// unchanged. Single characters, wide ones included, name themselves; the blank is the exception
// and is called "space".
TEST(KeyNames, NameAndEventMatchBothWays) {
    const std::vector<std::pair<std::string, Event>> cases{
        {"ctrl+q", Event::CtrlQ},
        {"ctrl+c", Event::CtrlC},
        {"ctrl+s", Event::CtrlS},
        {"tab", Event::Tab},
        {"shift+tab", Event::TabReverse},
        {"enter", Event::Return},
        {"escape", Event::Escape},
        {"up", Event::ArrowUp},
        {"pagedown", Event::PageDown},
        {"f12", Event::F12},
        {"alt+x", Event::AltX},
        {"space", Event::Character(' ')},
        {"d", Event::d},
        {"中", Event::Character("中")},
    };
    for (const auto& [name, event] : cases) {
        EXPECT_EQ(key_event(name), event) << name;
        EXPECT_EQ(key_name(event), name) << name;
    }
    // A modifier without a key, an unknown modifier and more than one plain character give no
    // event. Binding such a name throws, so a misspelt key fails at once instead of never firing.
    for (const char* unknown : {"", "ctrl+", "hyper+q", "ab"})
        EXPECT_FALSE(key_event(unknown)) << unknown;
    EXPECT_THROW(KeyMap().bind({"hyper+q", "x", "X", [] {}}), std::invalid_argument);
}

// An input that swallows every key, as a focused text field does.
struct Field {
    std::string content;
    ftxui::Component input = ftxui::Input(&content);
};

TEST(KeyNames, HomeAndEndInEveryEncodingMoveTheCaret) {
    const std::pair<const char*, const char*> encodings[] = {
        {"\x1b[H", "\x1b[F"},    // normal cursor mode
        {"\x1bOH", "\x1bOF"},    // application cursor mode
        {"\x1b[1~", "\x1b[4~"},  // VT220: tmux, screen, the Linux console
        {"\x1b[7~", "\x1b[8~"},  // rxvt
    };
    for (const auto& [home, end] : encodings) {
        Field field;
        // With "bc" in the field, Home then "a" gives "abc", and End then "d" gives "abcd". Any
        // other result means the caret did not move.
        field.content = "bc";
        field.input->OnEvent(uniform_key(Event::Special(home)));
        field.input->OnEvent(Event::Character("a"));
        field.input->OnEvent(uniform_key(Event::Special(end)));
        field.input->OnEvent(Event::Character("d"));
        // The failure message skips the escape byte, which a terminal would otherwise act on.
        EXPECT_EQ(field.content, "abcd") << home + 1;
    }
    // Other keys and typed text pass unchanged.
    EXPECT_EQ(uniform_key(Event::Special("\x1b[2~")), Event::Insert);
    EXPECT_EQ(uniform_key(Event::Character("H")), Event::Character("H"));
}

TEST(KeyBindings, PriorityBindingsComeBeforeTheFocusedWidget) {
    Field field;
    std::vector<std::string> ran;
    auto keys = std::make_shared<KeyMap>();
    // The last flag is the priority: x runs its binding before the field sees it. y has none, so
    // the field types it and "late" never runs. ctrl+q runs because the field does not use it.
    keys->bind({"x", "grab", "Grab", [&] { ran.push_back("grab"); }, true, true});
    keys->bind({"y", "late", "Late", [&] { ran.push_back("late"); }});
    keys->bind({"ctrl+q", "quit", "Quit", [&] { ran.push_back("quit"); }});
    auto screen = with_keys(field.input, keys);

    EXPECT_TRUE(screen->OnEvent(Event::Character("x")));
    EXPECT_TRUE(screen->OnEvent(Event::Character("y")));  // the input takes it
    EXPECT_TRUE(screen->OnEvent(Event::CtrlQ));           // the input leaves it
    EXPECT_FALSE(screen->OnEvent(Event::CtrlW));          // nobody wants it
    EXPECT_EQ(field.content, "y");
    EXPECT_EQ(ran, (std::vector<std::string>{"grab", "quit"}));
}

TEST(Footer, ListsShownBindingsInOrder) {
    std::vector<KeyBinding> bindings{
        {"ctrl+q", "request_quit", "Quit", {}},
        {"ctrl+x", "hidden", "Hidden", {}, false},
        {"tab", "toggle_focus", "焦点", {}},
    };
    // The list points into bindings, which must not grow or go away while it is used.
    std::vector<const KeyBinding*> shown;
    for (const auto& b : bindings)
        shown.push_back(&b);
    // The binding whose shown flag is false is left out by the footer itself, not by the caller.
    EXPECT_EQ(draw(footer(shown), 40), " ctrl+q Quit  tab 焦点");
}

// A narrow bar first loses its padding, then descriptions from the right,
// then whole bindings; it stays one row and never shows part of a word.
TEST(Footer, NarrowBarsDropSpacingThenDescriptionsNeverPartsOfWords) {
    std::vector<KeyBinding> bindings{
        {"ctrl+q", "request_quit", "Quit", {}},   {"ctrl+s", "settings", "Settings", {}},
        {"ctrl+r", "reset", "Reset", {}},         {"ctrl+t", "choose_agent", "Agent", {}},
        {"ctrl+c", "cancel", "Cancel", {}, true}, {"tab", "toggle_focus", "Focus", {}},
    };
    std::vector<const KeyBinding*> shown;
    for (const auto& b : bindings)
        shown.push_back(&b);
    // At 70 the compact row of 77 cells loses "Focus" (71, still too wide) and then "Cancel" (64).
    // At 20 three keys fit exactly, and at 5 not even the first one does.
    const std::pair<int, const char*> cases[] = {
        {90, " ctrl+q Quit  ctrl+s Settings  ctrl+r Reset  ctrl+t Agent  ctrl+c Cancel  tab Focus"},
        {80, "ctrl+q Quit ctrl+s Settings ctrl+r Reset ctrl+t Agent ctrl+c Cancel tab Focus"},
        {70, "ctrl+q Quit ctrl+s Settings ctrl+r Reset ctrl+t Agent ctrl+c tab"},
        {45, "ctrl+q Quit ctrl+s ctrl+r ctrl+t ctrl+c tab"},
        {40, "ctrl+q ctrl+s ctrl+r ctrl+t ctrl+c tab"},
        {20, "ctrl+q ctrl+s ctrl+r"},
        {5, ""},
    };
    // Drawn two rows high, so a footer that wrapped would put text after the line break.
    for (const auto& [width, expected] : cases)
        EXPECT_EQ(draw(footer(shown), width, 2), std::string(expected) + "\n") << width;
}

}  // namespace
}  // namespace tavik::app::ui
