// The confirmation and parameter widgets driven by keys and clicks
// off-screen, and the rules they read the waiting step's content by.
#include <gtest/gtest.h>

#include <ftxui/component/component_base.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>
#include <ftxui/screen/string.hpp>

#include "../app_views/screen_text.hpp"
#include "app/mcp_widgets.hpp"
#include "backend/vorla/stream.hpp"

namespace tavik::app {
namespace {

using ftxui::Event;

// A confirmation request as the agent client decodes it from the service.
backend::WaitingForUser waiting_event(Json content) {
    // Built as a stream event and passed through the client's own decoder, so the widgets get the
    // fields as that decoder fills them and not as a test would set them by hand.
    vorla::VorlaStreamEvent event;
    event.event_type = "step.waiting_for_start";
    event.data = {{"event", event.event_type},
                  {"conversationId", "conv-7"},
                  {"flow", {{"stepId", "s1"}, {"stepName", "restart_service"}}},
                  {"content", std::move(content)}};
    // The result is dereferenced unchecked, so the event has to stay one that the decoder accepts
    // as a waiting request. The "conv-7" set above is the id the tests expect back in the results.
    return *vorla::waiting_request(event);
}

// Draws `widget` and clicks the first cell showing `label`.
void click(ftxui::Component widget, const std::string& label) {
    using namespace ui::markdown::testing;
    // Drawn first, both to find the label and because FTXUI components learn where they are on
    // screen when they are rendered; a mouse event before that would hit nothing.
    auto screen = draw(widget->Render(), 60, 10);
    auto rows = screen_rows(screen);
    for (int y = 0; y < int(rows.size()); ++y) {
        auto at = rows[size_t(y)].find(label);
        if (at == std::string::npos)
            continue;
        // Columns count cells; the labels sit after ASCII and box characters.
        int x = int(ftxui::string_width(rows[size_t(y)].substr(0, at)));
        // A full click is a press and a release. Callers then expect exactly one result, so the
        // pair must not answer twice.
        for (auto motion : {ftxui::Mouse::Pressed, ftxui::Mouse::Released}) {
            ftxui::Mouse mouse;
            mouse.button = ftxui::Mouse::Left;
            mouse.motion = motion;
            mouse.x = x;
            mouse.y = y;
            widget->OnEvent(Event::Mouse("", mouse));
        }
        // Only the first match from the top is clicked, so a label should not also occur in a row
        // above its button.
        return;
    }
    // Fails the test but returns only from this helper; the caller's check on the number of
    // results still runs.
    FAIL() << "no " << label << " in " << ::testing::PrintToString(rows);
}

TEST(RiskDisplay, KnownLevelsHaveTheirIconAndAnythingElseIsUnknown) {
    // Besides the known levels, the cases cover an unknown word, a number in place of a string, a
    // missing key and content that is not an object; none of these may throw.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json{{"risk", "low"}}, "🟢"}, {Json{{"risk", "medium"}}, "🟡"},
        {Json{{"risk", "high"}}, "🔴"},   {Json{{"risk", "extreme"}}, "⚪"},
        {Json{{"risk", 3}}, "⚪"},        {Json::object(), "⚪"},
        {Json("not an object"), "⚪"},
    };
    for (const auto& [content, icon] : cases)
        EXPECT_EQ(risk_display(content).icon, icon) << content.dump();
    EXPECT_EQ(risk_display(Json::object()).value, "unknown");
}

TEST(MissingParameters, OnlyNullAndEmptyValuesAreAskedForInTheirOrder) {
    // In the first case host is null and user is empty, so both are asked for, while 80 and "/x"
    // count as given. Params that are an array, absent, or inside null content ask for nothing.
    const std::vector<std::pair<Json, std::vector<std::string>>> cases = {
        {Json{{"params", {{"host", nullptr}, {"port", 80}, {"user", ""}, {"path", "/x"}}}},
         {"host", "user"}},
        {Json{{"params", Json::array({"host"})}}, {}},
        {Json::object(), {}},
        {Json(nullptr), {}},
    };
    for (const auto& [content, names] : cases)
        EXPECT_EQ(missing_parameters(content), names) << content.dump();
    // Names and values are paired by position. "  web-1 " is trimmed, and "   " trims to nothing,
    // so user is left out of the map instead of being sent empty.
    EXPECT_EQ(collect_parameters({"host", "user"}, {"  web-1 ", "   "}), (Json{{"host", "web-1"}}));
}

TEST(MCPConfirmWidget, KeysAndClicksAnswerForTheEventsConversation) {
    // A case uses either keys or a click: with click_on empty only the keys are sent.
    struct Case {
        const char* what;
        std::vector<Event> keys;
        std::optional<std::string> click_on;
        bool confirmed;
    };
    // The focus starts on the confirmation, so Enter alone confirms. One Tab moves to the refusal,
    // and a second wraps round to the confirmation again.
    const std::vector<Case> cases = {
        {"y", {Event::Character('y')}, {}, true},
        {"enter", {Event::Return}, {}, true},
        {"n", {Event::Character('n')}, {}, false},
        {"escape", {Event::Escape}, {}, false},
        {"tab to the refusal, enter", {Event::Tab, Event::Return}, {}, false},
        {"tab twice, enter", {Event::Tab, Event::Tab, Event::Return}, {}, true},
        {"click on the refusal", {}, "✗", false},
        {"click on the confirmation", {}, "✓", true},
    };
    for (const auto& c : cases) {
        // A new list and a new widget for each case, so neither focus nor answers carry over from
        // the one before.
        std::vector<MCPConfirmResult> results;
        auto widget = MCPConfirmWidget(waiting_event({{"risk", "high"}}),
                                       [&](MCPConfirmResult result) { results.push_back(result); });
        for (const auto& key : c.keys)
            widget->OnEvent(key);
        if (c.click_on)
            click(widget, *c.click_on);
        // Exactly one result rules out both a key that was ignored and a click that answered on
        // press and again on release.
        ASSERT_EQ(results.size(), 1u) << c.what;
        EXPECT_EQ(results[0].confirmed, c.confirmed) << c.what;
        EXPECT_EQ(results[0].conversation_id, "conv-7") << c.what;
    }
}

TEST(MCPConfirmWidget, ShowsTheStepAndItsRisk) {
    using namespace ui::markdown::testing;
    auto widget = MCPConfirmWidget(waiting_event({{"risk", "high"}}), [](MCPConfirmResult) {});
    auto rows = screen_rows(draw(widget->Render(), 60, 6));
    ASSERT_FALSE(rows.empty());
    // rfind with position 0 can only match at the start, so this is a prefix test; what follows
    // the icon is left open.
    EXPECT_EQ(rows[0].rfind("🔧 restart_service 🔴 ", 0), 0u) << rows[0];
}

// A risky command line: Cancel has the focus when the risk is high, so only
// y or the confirmation itself runs the line; a medium risk confirms on Enter.
TEST(CommandRiskPrompt, HighRiskWaitsOnCancelAndShowsTheLineAndItsReasons) {
    struct Case {
        const char* what;
        tool::risk::RiskLevel level;
        std::vector<Event> keys;
        std::optional<std::string> click_on;
        bool confirmed;
    };
    using tool::risk::RiskLevel;
    // The letters work whatever has the focus: y confirms a high risk although Cancel is focused.
    // Enter follows the focus, so one Tab turns its meaning round at both levels.
    const std::vector<Case> cases = {
        {"y", RiskLevel::high, {Event::Character('y')}, {}, true},
        {"enter", RiskLevel::high, {Event::Return}, {}, false},
        {"escape", RiskLevel::high, {Event::Escape}, {}, false},
        {"n", RiskLevel::high, {Event::Character('n')}, {}, false},
        {"tab to the confirmation, enter", RiskLevel::high, {Event::Tab, Event::Return}, {}, true},
        {"click on the confirmation", RiskLevel::high, {}, "✓", true},
        {"medium: enter", RiskLevel::medium, {Event::Return}, {}, true},
        {"medium: tab, enter", RiskLevel::medium, {Event::Tab, Event::Return}, {}, false},
    };
    for (const auto& c : cases) {
        std::vector<bool> answers;
        // The command is only text for the prompt. The widget reports a bool through its callback,
        // and nothing in this test runs the line.
        auto widget = ConfirmWidget(command_risk_prompt("dd of=/dev/sda", {c.level, {"a reason"}}),
                                    [&](bool confirmed) { answers.push_back(confirmed); });
        for (const auto& key : c.keys)
            widget->OnEvent(key);
        if (c.click_on)
            click(widget, *c.click_on);
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_EQ(answers[0], c.confirmed) << c.what;
    }

    using namespace ui::markdown::testing;
    const tool::risk::RiskAssessment risk{RiskLevel::high, {"first reason", "second reason"}};
    auto widget =
        ConfirmWidget(command_risk_prompt("dd \x1b[2J of=/dev/sda\necho x", risk), [](bool) {});
    // Expected from the top: the risk heading, two rows for the command, two for the reasons. The
    // escape sequence is removed, leaving the blanks on either side of it as "dd  of", and the
    // newline starts a second row with its own "$ ".
    auto rows = screen_rows(draw(widget->Render(), 60, 8));
    // Stops here if the drawing is too short, because the rows below are read by index.
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows[0].rfind("🔴 ", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1].rfind("$ dd  of=/dev/sda", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2].rfind("$ echo x", 0), 0u) << rows[2];
    EXPECT_EQ(rows[3].rfind("• first reason", 0), 0u) << rows[3];
    EXPECT_EQ(rows[4].rfind("• second reason", 0), 0u) << rows[4];
}

TEST(MCPParameterWidget, SubmitsTheTrimmedFilledValuesAndCancelSendsNone) {
    // Gives two fields, host and user; port already has a value and gets none, which is what the
    // Tab counts below rely on.
    const Json content = {{"params", {{"host", nullptr}, {"port", 8080}, {"user", ""}}}};
    std::vector<MCPParameterResult> results;
    // Each call builds a separate widget from the same content, and all of them report into
    // `results`, so the expected size grows by one with each widget.
    auto make = [&] {
        return MCPParameterWidget(waiting_event(content),
                                  [&](MCPParameterResult result) { results.push_back(result); });
    };

    auto filled = make();
    // Typed with no Tab before it, so the first field must have the focus from the start. The
    // blanks are there to be trimmed.
    for (char c : std::string(" web-1 "))
        filled->OnEvent(Event::Character(c));
    filled->OnEvent(Event::Return);  // enter in a field sends nothing
    EXPECT_TRUE(results.empty());
    // Past the empty "user" field to the submit button.
    filled->OnEvent(Event::Tab);
    filled->OnEvent(Event::Tab);
    filled->OnEvent(Event::Return);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].params, (Json{{"host", "web-1"}}))
        << "port had a value, user stayed empty";
    EXPECT_EQ(results[0].conversation_id, "conv-7");

    auto empty = make();
    click(empty, "✓");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].params, Json::object()) << "nothing filled in: an empty map";

    auto cancelled = make();
    click(cancelled, "✗");
    ASSERT_EQ(results.size(), 3u);
    // Cancelling leaves params without a value, which sets it apart from the empty map that an
    // unfilled submit sends.
    EXPECT_FALSE(results[2].params.has_value());
}

// Thousands of fields scroll between the header and the buttons, which stay
// on screen below them, and the focused field scrolls into view; escape
// cancels as the cancel button does.
TEST(MCPParameterWidget, ManyFieldsScrollAboveButtonsThatStayAndEscapeCancels) {
    using namespace ui::markdown::testing;
    Json params = Json::object();
    for (int i = 0; i < 3000; ++i) {
        // "p2999" takes five characters and the terminator, so eight bytes suffice. The padding to
        // four digits makes the order by name equal the order by number, which keeps p2999 last.
        char name[8];
        std::snprintf(name, sizeof name, "p%04d", i);
        params[name] = nullptr;
    }
    std::vector<MCPParameterResult> results;
    auto widget = MCPParameterWidget(waiting_event({{"params", params}}),
                                     [&](MCPParameterResult result) { results.push_back(result); });
    // 2999 steps lead from the first field, p0000, to the last, p2999, without going on to the
    // buttons.
    for (int i = 0; i < 2999; ++i)
        widget->OnEvent(Event::Tab);
    std::string shown;
    // The widget is placed between a flexible output area and a footer on 20 rows, so it has to
    // give way for the footer to stay visible.
    for (const auto& row : screen_rows(draw(ftxui::vbox({ftxui::text("output") | ftxui::flex,
                                                         widget->Render(), ftxui::text("footer")}),
                                            60, 20)))
        shown += row + "\n";
    EXPECT_NE(shown.find("✓"), std::string::npos) << shown;
    EXPECT_NE(shown.find("✗"), std::string::npos) << shown;
    EXPECT_NE(shown.find("footer"), std::string::npos) << shown;
    EXPECT_NE(shown.find("📝"), std::string::npos) << shown;
    // This field is far below what fits on 20 rows, so it can only be seen if the list has
    // scrolled to it.
    EXPECT_NE(shown.find("p2999:"), std::string::npos) << "the focused field: " << shown;

    widget->OnEvent(Event::Escape);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].params.has_value());
    EXPECT_EQ(results[0].conversation_id, "conv-7");
}

}  // namespace
}  // namespace tavik::app
