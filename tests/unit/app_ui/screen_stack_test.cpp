/*
 * Checks a stack of screens above a base: which one gets keys and mouse events, what is drawn, and
 * how results come back. Events enter through the stack's component and go to the top screen, or
 * to the base when nothing is stacked. Dismissing a screen hands its result to the callback given
 * when it was pushed. Probes record the input of each event they receive, which shows where it
 * went.
 */
#include "app/ui/screen_stack.hpp"

#include <gtest/gtest.h>

#include <ftxui/component/component.hpp>
#include <ftxui/component/mouse.hpp>

#include "render.hpp"

namespace tavik::app::ui {
namespace {

using ftxui::Event;

// A screen that shows `label`, records the keys it gets, and ends with the
// key's text as its result when the key is a digit.
struct Probe {
    // The handler keeps a pointer to this probe, so a probe that is to receive events must stay
    // alive and in place. Without a stack it only records.
    Probe(std::string label, ScreenStack* stack = nullptr) {
        component = ftxui::Renderer([label] { return ftxui::text(label); }) |
                    ftxui::CatchEvent([this, stack](const Event& event) {
                        keys.push_back(event.input());
                        // Mouse and special events are ruled out before the first byte is looked
                        // at; a digit then becomes the result.
                        if (stack && event.is_character() && std::isdigit(event.input()[0]))
                            stack->dismiss(std::stoi(event.input()));
                        // Claims every event, so none passes on to anything behind the probe.
                        return true;
                    });
    }
    std::vector<std::string> keys;
    ftxui::Component component;
};

class ScreenStackTest : public ::testing::Test {
  protected:
    void SetUp() override { stack.set_base(base.component); }

    int redraws = 0;
    // Declared after the counter its callback increments, so the counter exists for as long as the
    // stack does.
    ScreenStack stack{[this] { ++redraws; }};
    Probe base{"base"};
};

// "a" stays in the dialog, "7" makes it dismiss itself with the result 7, and "b" already goes to
// the base.
TEST_F(ScreenStackTest, TopScreenGetsTheKeysAndReturnsItsResult) {
    Probe dialog("dialog", &stack);
    std::vector<std::optional<int>> results;
    stack.push_for<int>(dialog.component, [&](std::optional<int> r) { results.push_back(r); },
                        {.name = "exit-dialog"});
    EXPECT_TRUE(stack.top_is("exit-dialog"));
    // The base is not counted in the depth, so 0 means that it alone is left and dismiss() returns
    // false.
    EXPECT_EQ(stack.depth(), 1u);

    stack.component()->OnEvent(Event::Character("a"));
    // The dialog ends itself from inside its own key handler.
    stack.component()->OnEvent(Event::Character("7"));
    stack.component()->OnEvent(Event::Character("b"));

    EXPECT_EQ(dialog.keys, (std::vector<std::string>{"a", "7"}));
    EXPECT_EQ(base.keys, (std::vector<std::string>{"b"}));
    EXPECT_EQ(results, (std::vector<std::optional<int>>{7}));
    EXPECT_EQ(stack.depth(), 0u);
    EXPECT_FALSE(stack.dismiss());
    EXPECT_GE(redraws, 3);
}

// Screens end from the top down: c with a string where an int is expected, b without a value, a
// with 5. The callback runs each time, with an empty result for the first two.
TEST_F(ScreenStackTest, ResultOfAnotherTypeOrNoneGivesNothing) {
    std::vector<std::optional<int>> results;
    auto record = [&](std::optional<int> r) { results.push_back(r); };
    stack.push_for<int>(Probe("a").component, record);
    stack.push_for<int>(Probe("b").component, record);
    const auto third = stack.push_for<int>(Probe("c").component, record);
    stack.dismiss(std::string("text"));
    // The handle of a screen that has ended matches nothing, so b, now on top, is not dismissed by
    // mistake.
    EXPECT_FALSE(stack.dismiss_screen(third, 3));  // already gone
    stack.dismiss();
    EXPECT_TRUE(stack.dismiss(5));
    EXPECT_EQ(results, (std::vector<std::optional<int>>{std::nullopt, std::nullopt, 5}));
}

TEST_F(ScreenStackTest, DismissesAScreenBelowTheTop) {
    std::vector<std::string> ended;
    const auto lower =
        stack.push(Probe("lower").component, [&](std::any) { ended.push_back("lower"); });
    stack.push(Probe("upper").component, [&](std::any) { ended.push_back("upper"); });
    // Only the callback of the lower screen runs; the upper one stays open.
    EXPECT_TRUE(stack.dismiss_screen(lower));
    EXPECT_EQ(ended, (std::vector<std::string>{"lower"}));
    EXPECT_EQ(stack.depth(), 1u);
}

TEST_F(ScreenStackTest, ModalIsDrawnCentredOverTheBaseAndFullScreenHidesIt) {
    stack.push(Probe("modal").component);
    // The five cells of "modal" leave four of nine free, two on each side, and it takes the middle
    // one of three rows. The base stays visible around it.
    EXPECT_EQ(draw(stack.component()->Render(), 9, 3), "base\n  modal\n");
    // A full screen hides everything below it, the modal as well as the base.
    stack.push(Probe("full").component, {}, {.kind = ScreenKind::full});
    EXPECT_EQ(draw(stack.component()->Render(), 9, 3), "full\n\n");
}

Event mouse(ftxui::Mouse::Motion motion, ftxui::Mouse::Button button = ftxui::Mouse::Left) {
    ftxui::Mouse m;
    m.button = button;
    m.motion = motion;
    m.x = 1;
    m.y = 0;
    return Event::Mouse("mouse", m);
}

// Buttons act on the press. When that press closes a screen, the rest of the
// click (drag, release) must not reach the screen beneath, which would take
// it for a click of its own and move its focus there.
TEST_F(ScreenStackTest, AClickThatClosesAScreenEndsWithIt) {
    using ftxui::Mouse;
    auto closes_on_press = ftxui::Renderer([] { return ftxui::text("dialog"); }) |
                           ftxui::CatchEvent([this](Event event) {
                               // The dialog goes away while its own handler is still running,
                               // which the stack has to cope with.
                               if (event.is_mouse() && event.mouse().motion == Mouse::Pressed)
                                   stack.dismiss();
                               return true;
                           });
    stack.push(closes_on_press);
    for (auto motion : {Mouse::Pressed, Mouse::Moved, Mouse::Released})
        stack.component()->OnEvent(mouse(motion));
    EXPECT_EQ(stack.depth(), 0u);
    EXPECT_TRUE(base.keys.empty()) << base.keys.size() << " events reached the base";

    // The next click, and the wheel, are the base's again; a press also ends
    // a click whose release the terminal never reported.
    stack.push(closes_on_press);
    stack.component()->OnEvent(mouse(Mouse::Pressed));
    // This second press reaches the base although no release came in between. With the release and
    // the wheel, which arrives as a press of its own button, that makes three events.
    stack.component()->OnEvent(mouse(Mouse::Pressed));
    stack.component()->OnEvent(mouse(Mouse::Released));
    stack.component()->OnEvent(mouse(Mouse::Pressed, Mouse::WheelDown));
    EXPECT_EQ(base.keys.size(), 3u);
}

TEST_F(ScreenStackTest, ScreenBindingsComeFirstAndShadowGlobalOnes) {
    std::vector<std::string> ran;
    stack.global_keys().bind({"ctrl+q", "request_quit", "Quit", [&] { ran.push_back("quit"); }});
    stack.global_keys().bind({"escape", "back", "Back", [&] { ran.push_back("global escape"); }});
    auto keys = std::make_shared<KeyMap>();
    keys->bind({"escape", "close", "Close", [&] { ran.push_back("screen escape"); }, true, true});
    // The screen handles no keys itself, so what runs below comes from the bindings alone.
    stack.push(ftxui::Renderer([] { return ftxui::text("plain"); }), {}, {.keys = keys});

    std::vector<std::string> listed;
    for (const auto* binding : stack.active_bindings())
        listed.push_back(binding->key + " " + binding->description);
    // The screen's escape hides the global one, in the list and when the key is pressed, while
    // ctrl+q still comes from the global map.
    EXPECT_EQ(listed, (std::vector<std::string>{"escape Close", "ctrl+q Quit"}));

    stack.component()->OnEvent(Event::Escape);
    stack.component()->OnEvent(Event::CtrlQ);
    EXPECT_EQ(ran, (std::vector<std::string>{"screen escape", "quit"}));
}

}  // namespace
}  // namespace tavik::app::ui
