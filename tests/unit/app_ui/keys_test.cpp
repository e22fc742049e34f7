/*
 * Checks the way from a key's name to the action it runs and to its place in the footer. Names and
 * events are converted in both directions, then events are sent through with_keys around a real
 * text input to see which bindings run before it and which get what it leaves. The footer is drawn
 * off-screen and compared as text.
 */
#include "app/ui/keys.hpp"

#include <gtest/gtest.h>

#include <ftxui/component/component.hpp>

#include "app/ui/footer.hpp"
#include "render.hpp"

namespace tavik::app::ui {
namespace {

using ftxui::Event;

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
    // key_event answers an unknown name with an empty result, whereas bind throws, so a misspelt
    // binding shows up at once instead of staying dead.
    for (const char* unknown : {"", "ctrl+", "hyper+q", "ab"})
        EXPECT_FALSE(key_event(unknown)) << unknown;
    EXPECT_THROW(KeyMap().bind({"hyper+q", "x", "X", [] {}}), std::invalid_argument);
}

// An input that swallows every key, as a focused text field does.
struct Field {
    // The input keeps a pointer to `content`, so a Field must stay where it was made and not be
    // copied.
    std::string content;
    ftxui::Component input = ftxui::Input(&content);
};

TEST(KeyBindings, PriorityBindingsComeBeforeTheFocusedWidget) {
    Field field;
    std::vector<std::string> ran;
    auto keys = std::make_shared<KeyMap>();
    // The two flags at the end are "shown in the footer" and "priority". With priority, "x" runs
    // the action and never reaches the input, while "y" without it is typed.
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
    // The footer takes pointers, so `bindings` must outlive the call and not grow after this. All
    // three go in, and the footer itself leaves out the hidden one.
    std::vector<const KeyBinding*> shown;
    for (const auto& b : bindings)
        shown.push_back(&b);
    EXPECT_EQ(draw(footer(shown), 40), " ctrl+q Quit  tab 焦点");
    // Too long for the width: still one row, cut at the edge.
    EXPECT_EQ(draw(footer(shown), 12, 2), " ctrl+q Quit\n");
}

}  // namespace
}  // namespace tavik::app::ui
