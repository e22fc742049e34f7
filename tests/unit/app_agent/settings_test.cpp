// The settings screen off-screen against a loopback OpenAI-compatible fake:
// checks a second after the last edit, Save only after a check said yes,
// values stored trimmed, the client rebuilt only when the connection changed.
#include <functional>

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <ftxui/component/component_base.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/component/mouse.hpp>

#include "../app_views/screen_text.hpp"
#include "app/settings.hpp"
#include "fakes/openai_fake.hpp"
#include "i18n/manager.hpp"
#include "runtime/event_loop.hpp"
#include "support/support.hpp"
#include "sys/text.hpp"

namespace tavik::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ftxui::Event;
using tavik::testing::OpenAIFake;
using ui::markdown::testing::draw;
using ui::markdown::testing::screen_rows;

// Fixture for a settings screen without a terminal. The screen's delayed checks run as tasks on
// `io`, so they move only while wait() runs the loop; between two waits nothing happens in the
// background.
class SettingsTest : public ::testing::Test {
  protected:
    // Values are stored for both backends: the checks go to the local fake, and the second set is
    // there to be read back when a test switches the backend.
    SettingsTest() : config(config::ConfigPaths::under(dir / "etc", dir / "home")) {
        config.set_backend(config::Backend::OPENAI);
        config.set_base_url(openai.base_url());
        config.set_model("fake-chat");
        config.set_corvel_url("http://127.0.0.1:1");
        config.set_corvel_key("0123456789abcdef0123456789abcdef");
    }

    std::shared_ptr<SettingsScreen> open() {
        // Closing and client rebuilding are only counted. The other two callbacks stay empty, as
        // no test here depends on them.
        return SettingsScreen::create(config, tasks,
                                      {.close = [this] { ++closes; },
                                       .refresh_llm_client = [this] { ++refreshes; },
                                       .open_user_settings = {},
                                       .redraw = {}});
    }

    // Lets the loop run for `duration` of real time.
    void wait(std::chrono::milliseconds duration) {
        // The duration is passed as a parameter, which is copied into the coroutine's frame, so
        // the coroutine does not lean on a capture that lives in the lambda object.
        runtime::run_until_complete(io, [](std::chrono::milliseconds d) -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, d);
            co_await timer.async_wait(asio::use_awaitable);
        }(duration));
    }

    // Counts since the fixture was built, so a test compares it with an earlier count instead of
    // expecting a fixed number.
    size_t chat_requests() { return openai.requests_to("/v1/chat/completions").size(); }

    static void type(SettingsScreen& screen, const std::string& text) {
        // One event per byte, as a keyboard would send ASCII text. The characters land in the
        // field that has the focus, so tab to it first.
        for (char c : text)
            screen.component()->OnEvent(Event::Character(c));
    }

    tavik::testing::TempDir dir;
    config::ConfigManager config;
    OpenAIFake openai;
    asio::io_context io;
    // Declared after `io`, whose executor it uses, and so destroyed before it.
    runtime::TaskSet tasks{io.get_executor()};
    int closes = 0;
    int refreshes = 0;
};

TEST_F(SettingsTest, QuickTypingStartsOneCheckASecondAfterTheLastKey) {
    // What one check costs: the screen checks the stored values on opening.
    auto first = open();
    // Long enough for the one second delay plus the check itself against the local fake.
    wait(1500ms);
    ASSERT_TRUE(first->is_validated());
    // Measured and not assumed, so the test holds however many requests a single check makes.
    const size_t one_check = chat_requests();
    ASSERT_GT(one_check, 0u);
    // The first screen is closed so that it cannot add requests to the counts below.
    first->cancel();

    config.set_base_url("");
    auto screen = open();
    // Longer than the delay, so a check would have started by now if an empty address allowed one.
    wait(1300ms);
    EXPECT_FALSE(screen->save_enabled()) << "an empty address disables Save";
    EXPECT_EQ(chat_requests(), one_check) << "without any request";

    screen->component()->OnEvent(Event::Tab);  // from the backend button to the address
    type(*screen, openai.base_url());
    // 600 ms is short of the second. With the 1200 ms that follow, 1800 ms have passed since the
    // last key, which covers the delay and the check.
    wait(600ms);
    EXPECT_EQ(chat_requests(), one_check) << "nothing before a second has passed";
    wait(1200ms);
    // The cost of the first screen's check plus one more. A check for each key typed would give a
    // far higher count.
    EXPECT_EQ(chat_requests(), 2 * one_check) << "one check for all the keys";
    EXPECT_TRUE(screen->save_enabled());
    screen->cancel();
}

TEST_F(SettingsTest, EscapeDuringACheckClosesAndDropsItsResult) {
    // A service that never answers keeps the check running.
    tavik::testing::FakeServer stalled;
    tavik::testing::Script stall;
    stall.ending = tavik::testing::Script::Ending::stall;
    stalled.on("/v1/chat/completions", stall);
    config.set_base_url(stalled.url("/v1"));
    auto screen = open();
    wait(1300ms);
    // Without a request already received, the escape below would only cancel the delay and not a
    // running check.
    ASSERT_FALSE(stalled.requests().empty()) << "the check is under way";

    screen->component()->OnEvent(Event::Escape);
    // Closing happens within the key event: the loop has not run since.
    EXPECT_EQ(closes, 1);
    // The cancelled task needs turns of the loop to unwind before the set is empty.
    wait(200ms);
    EXPECT_TRUE(tasks.empty()) << "the check was cancelled";
    EXPECT_FALSE(screen->is_validated());
    EXPECT_EQ(config.get_base_url(), stalled.url("/v1")) << "nothing stored";
}

TEST_F(SettingsTest, SavingStoresTrimmedValuesAndRebuildsTheClientOnlyOnAChange) {
    struct Case {
        const char* what;
        std::string url;
        std::string model;
        int refreshes;
    };
    // The cases build on each other through the stored configuration. The second stores
    // "other-chat", so in the third the model is unchanged and the one refresh comes from the
    // address, whose added slash makes it differ from the stored one even after trimming.
    const std::vector<Case> cases = {
        {"nothing changed", openai.base_url(), "fake-chat", 0},
        {"only the model", openai.base_url(), "  other-chat ", 1},
        {"the address with blanks around it", "  " + openai.base_url() + "/ ", "other-chat", 1},
    };
    for (const auto& c : cases) {
        refreshes = closes = 0;
        auto screen = open();
        screen->base_url = c.url;
        screen->model = c.model;
        // The fields were set directly and not by key events, so the check has to be asked for
        // here.
        screen->schedule_check();
        // The loop has not run since the screen was opened, so no check can have finished and this
        // save must do nothing.
        screen->save();
        EXPECT_EQ(closes, 0) << c.what << ": Save waits for a check that said yes";
        wait(1500ms);
        ASSERT_TRUE(screen->is_validated()) << c.what;
        screen->save();
        EXPECT_EQ(closes, 1) << c.what;
        EXPECT_EQ(refreshes, c.refreshes) << c.what;
        // Only the blanks at the ends are taken off; the slash in the third case is stored as
        // typed.
        EXPECT_EQ(config.get_base_url(), std::string(sys::trim(c.url))) << c.what;
        EXPECT_EQ(config.get_model(), std::string(sys::trim(c.model))) << c.what;
    }
}

TEST_F(SettingsTest, AnyChangeAfterASuccessfulCheckDisablesSaveUntilTheNextCheck) {
    struct Case {
        const char* what;
        std::function<void(SettingsScreen&)> change;
    };
    // The first case edits through key events, the second calls the screen directly; both must
    // withdraw the earlier yes.
    const std::vector<Case> cases = {
        {"text typed into the address",
         [](SettingsScreen& screen) {
             screen.component()->OnEvent(Event::Tab);  // from the backend button to the address
             type(screen, "zzz");
         }},
        {"the backend switched", [](SettingsScreen& screen) { screen.switch_backend(); }},
    };
    for (const auto& c : cases) {
        closes = 0;
        auto screen = open();
        wait(1500ms);
        ASSERT_TRUE(screen->save_enabled()) << c.what;
        c.change(*screen);
        // Checked with no wait in between, so the change itself disables Save and not a later
        // check.
        EXPECT_FALSE(screen->save_enabled()) << c.what;
        // Half of the one second delay: the next check has not begun, so the save that follows
        // still has no valid result to rest on.
        wait(500ms);
        screen->save();
        EXPECT_EQ(closes, 0) << c.what << ": nothing unchecked is saved";
        // The unchanged configuration also matters to the loop, since the next case opens its
        // screen on the same stored values.
        EXPECT_EQ(config.get_base_url(), openai.base_url()) << c.what;
        EXPECT_EQ(config.get_backend(), config::Backend::OPENAI) << c.what;
        screen->cancel();
    }
}

TEST_F(SettingsTest, EachBackendShowsItsOwnStoredAddressAndKey) {
    config.set_api_key("openai-key");
    auto screen = open();
    // Left unsaved on purpose: after switching away and back the stored address is shown, so a
    // switch discards what was typed.
    screen->base_url = "typed but not saved";
    screen->switch_backend();
    EXPECT_EQ(screen->backend(), config::Backend::CORVEL);
    EXPECT_EQ(screen->base_url, "http://127.0.0.1:1");
    EXPECT_EQ(screen->api_key, "0123456789abcdef0123456789abcdef");
    screen->switch_backend();
    EXPECT_EQ(screen->base_url, openai.base_url());
    EXPECT_EQ(screen->api_key, "openai-key");
    EXPECT_EQ(screen->model, "fake-chat");
    screen->cancel();
    // Two switches and a cancel leave the stored backend as it was; looking at the other backend
    // writes nothing.
    EXPECT_EQ(config.get_backend(), config::Backend::OPENAI);
}

// Whether a row of `rows` holds `text`.
bool shows(const std::vector<std::string>& rows, const std::string& text) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& row) { return row.find(text) != std::string::npos; });
}

TEST_F(SettingsTest, ShortTerminalsKeepTheButtonsAndTheFocusedFieldOnScreen) {
    struct Case {
        int height;
        int tabs;           // from the backend button
        const char* label;  // of the focused field
    };
    // The tab counts follow the order of the fields: 0 is the backend, 2 the API key, 3 the model.
    // The heights run from ample to 7 rows, where the fields have to scroll. Labels go through _()
    // when compared, so the match does not depend on the language.
    const std::vector<Case> cases = {
        {40, 0, "后端:"},   {16, 3, "模型:"}, {12, 3, "模型:"}, {9, 0, "后端:"},
        {9, 2, "API Key:"}, {9, 3, "模型:"},  {7, 3, "模型:"},
    };
    for (const auto& c : cases) {
        auto screen = open();
        for (int i = 0; i < c.tabs; ++i)
            screen->component()->OnEvent(Event::Tab);
        // Drawn as the screen stack draws a modal screen.
        const auto rows = screen_rows(
            draw(screen->component()->Render() | ftxui::clear_under | ftxui::center, 80, c.height));
        const std::string where =
            std::to_string(c.height) + " rows:\n" + ::testing::PrintToString(rows);
        EXPECT_TRUE(shows(rows, _("保存")) && shows(rows, _("取消"))) << where;
        // The marker before the label shows focus, so this requires the focused field itself to be
        // visible and not just its label somewhere.
        EXPECT_TRUE(shows(rows, "▸ " + _(c.label))) << where;
        screen->cancel();
    }
}

TEST_F(SettingsTest, TheWheelOverTheFieldsMovesTheFocusAndScrollsThem) {
    auto screen = open();
    // At 8 rows not all fields fit, which makes scrolling necessary. Each call also renders the
    // component again, and with that updates the positions against which it judges mouse events.
    auto frame = [&] {
        return screen_rows(
            draw(screen->component()->Render() | ftxui::clear_under | ftxui::center, 80, 8));
    };
    auto wheel = [&](ftxui::Mouse::Button button, int row) {
        ftxui::Mouse mouse;
        mouse.button = button;
        mouse.motion = ftxui::Mouse::Pressed;
        mouse.x = 20;
        mouse.y = row;
        return screen->component()->OnEvent(Event::Mouse("", mouse));
    };
    // Confirms the starting focus, and draws the screen once before the first wheel event so that
    // the component knows where its fields are.
    ASSERT_TRUE(shows(frame(), "▸ " + _("后端:")));
    // Three steps lead from the backend to the model, the last field. The other two move nothing
    // but must still be reported as handled.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(wheel(ftxui::Mouse::WheelDown, 2));
    auto rows = frame();
    EXPECT_TRUE(shows(rows, "▸ " + _("模型:")))
        << "stops at the last field: " << ::testing::PrintToString(rows);
    EXPECT_FALSE(shows(rows, _("后端:"))) << "scrolled away";
    EXPECT_TRUE(wheel(ftxui::Mouse::WheelUp, 2));
    EXPECT_TRUE(shows(frame(), "▸ " + _("API Key:")));
    // Row 7 is the last of the 8 rows and holds the buttons; there the event is refused and not
    // taken as a scroll of the fields.
    EXPECT_FALSE(wheel(ftxui::Mouse::WheelUp, 7)) << "the buttons' row is not the fields";
    screen->cancel();
}

}  // namespace
}  // namespace tavik::app
