// The user settings dialog off-screen, with the real agent-service client
// talking to the real stand-in service.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <ftxui/component/component_base.hpp>
#include <ftxui/component/event.hpp>

#include "../app_views/screen_text.hpp"
#include "app/dialogs/user.hpp"
#include "backend/openai.hpp"
#include "backend/vorla/client.hpp"
#include "fakes/openai_fake.hpp"
#include "support/support.hpp"
#include "unit/standin/standin_process.hpp"

namespace tavik::app::dialogs {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ftxui::Event;

// Each test gets its own service process, configuration directory and client, so a mode or model
// saved by one test cannot show up in the next.
class UserDialogTest : public ::testing::Test {
  protected:
    // The configuration lives under the temporary directory, which is declared first and therefore
    // already exists here and is removed last.
    UserDialogTest() : config(config::ConfigPaths::under(dir / "etc", dir / "home")) {
        standin.start();
        // Starts with no chat model chosen, so that a test can tell a save that picked a model
        // from one that left the setting alone.
        config.set_llm_chat_model("");
        client = std::make_unique<vorla::VorlaChatClient>(
            standin.io.get_executor(), standin.base_url, standin::ADMIN_TOKEN, &config);
        // Loads the user before any dialog opens. One test below uses a client without this step
        // on purpose.
        EXPECT_TRUE(standin.run(client->ensure_user_info_loaded()));
    }

    // Returns only once the model list has settled, also when the listing failed, so tests draw a
    // finished dialog. The close callback just counts, which lets tests see both a missing and a
    // repeated close.
    std::shared_ptr<UserConfigDialog> open(backend::LLMClientBase& with) {
        auto dialog = UserConfigDialog::create(config, with, tasks,
                                               {.close = [this] { ++closes; }, .redraw = {}});
        wait_until([&] { return dialog->models_loaded(); });
        return dialog;
    }

    // Runs the loop until `done` holds, for at most five seconds.
    void wait_until(const std::function<bool()>& done) {
        // The condition is a parameter and not a capture because a coroutine keeps its parameters
        // in its own frame, while captures belong to the lambda object.
        standin.run([](std::function<bool()> done) -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            // 250 rounds of 20 ms make the five seconds. Running out of time is not reported here,
            // so the caller has to check the result itself.
            for (int i = 0; i < 250 && !done(); ++i) {
                timer.expires_after(20ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
        }(done));
    }

    // Asks the service over HTTP instead of reading the client's cached user, so it shows what was
    // really stored.
    bool stored_auto_execute() {
        return standin.result(runtime::http::Request::get("/api/user"))["autoExecute"].get<bool>();
    }

    // Draws on a fixed 90 by 20 screen; text that does not fit there cannot be found by the tests.
    static std::string drawn(UserConfigDialog& dialog) {
        using namespace ui::markdown::testing;
        std::string text;
        for (const auto& row : screen_rows(draw(dialog.component()->Render(), 90, 20)))
            text += row + "\n";
        return text;
    }

    // The order matters: config needs dir, and tasks needs the executor of standin. The client is
    // destroyed first, while the service and its loop still exist.
    tavik::testing::TempDir dir;
    config::ConfigManager config;
    standin::StandinProcess standin;
    runtime::TaskSet tasks{standin.io.get_executor()};
    std::unique_ptr<vorla::VorlaChatClient> client;
    int closes = 0;
};

// The cases run in order against the same stored value. The first two must leave it at its initial
// state, two toggles cancelling out and Escape dropping one, so that the single toggle of the
// third ends at the opposite.
TEST_F(UserDialogTest, TheToolAuthorisationIsSentOnlyBySaveWithItsFinalValue) {
    const bool initial = stored_auto_execute();
    struct Case {
        const char* what;
        int toggles;
        bool save;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"twice, then save", 2, true, initial},
        {"once, then cancel", 1, false, initial},
        {"once, then save", 1, true, !initial},
    };
    for (const auto& c : cases) {
        closes = 0;
        // Drops the cached user and asks again, so each dialog starts from the mode the service
        // holds now.
        client->clear_user_info_cache();
        standin.run(client->ensure_user_info_loaded());
        auto dialog = open(*client);
        EXPECT_NE(drawn(*dialog).find("tavik-admin  Administrator"), std::string::npos)
            << drawn(*dialog);
        for (int i = 0; i < c.toggles; ++i)
            dialog->toggle_auto_execute();
        if (c.save)
            dialog->save_general();
        else
            dialog->component()->OnEvent(Event::Escape);
        // A save that sends something closes the dialog only after the reply, so the loop has to
        // run. The exact count afterwards also catches a dialog that closes twice.
        wait_until([&] { return closes > 0; });
        EXPECT_EQ(closes, 1) << c.what;
        EXPECT_EQ(stored_auto_execute(), c.stored) << c.what;
    }
}

// A client that never loaded the user's information (a failed start-up
// check) must not make the dialog send a mode the user never saw.
TEST_F(UserDialogTest, SaveSendsOnlyAChangeOfTheModeTheServiceReported) {
    const bool initial = stored_auto_execute();
    // Nobody has called ensure_user_info_loaded() on this client, so the name and mode drawn below
    // can only come from the dialog's own loading.
    vorla::VorlaChatClient fresh(standin.io.get_executor(), standin.base_url, standin::ADMIN_TOKEN,
                                 &config);
    auto dialog = open(fresh);
    std::string general = drawn(*dialog);
    EXPECT_NE(general.find("tavik-admin"), std::string::npos) << "loaded on opening: " << general;
    EXPECT_NE(general.find(initial ? "Run automatically" : "Confirm manually"), std::string::npos)
        << general;
    // There is no wait before the check: with nothing to send, the dialog closes within the call.
    dialog->save_general();
    EXPECT_EQ(closes, 1) << "nothing changed, nothing to send";
    EXPECT_EQ(stored_auto_execute(), initial);

    // The change is on its way: the dialog says so and Escape does not drop it.
    closes = 0;
    auto changing = open(*client);
    changing->toggle_auto_execute();
    changing->save_general();
    // The loop has not run since the save, so the request cannot have finished and the saving
    // state can be observed reliably.
    ASSERT_TRUE(changing->saving());
    EXPECT_NE(drawn(*changing).find("Saving..."), std::string::npos) << drawn(*changing);
    changing->component()->OnEvent(Event::Escape);
    EXPECT_EQ(closes, 0) << "waits for the service's answer";
    // Running the loop lets the request complete, and only then does the dialog close.
    wait_until([&] { return closes > 0; });
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(stored_auto_execute(), !initial);

    // A service that cannot say who is logged in: no mode shown, none sent.
    closes = 0;
    // No user can be loaded through this client, so the dialog never learns a mode. Saving must
    // then close it at once and leave the value stored by the previous part.
    vorla::VorlaChatClient unreachable(standin.io.get_executor(), "http://127.0.0.1:9",
                                       standin::ADMIN_TOKEN, &config);
    auto blind = open(unreachable);
    general = drawn(*blind);
    EXPECT_NE(general.find("Not logged in"), std::string::npos) << general;
    EXPECT_EQ(general.find("MCP"), std::string::npos) << general;
    blind->save_general();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(stored_auto_execute(), !initial);
}

TEST_F(UserDialogTest, TheModelTabActivatesWithSpaceAndSavesWithEnter) {
    auto dialog = open(*client);
    dialog->set_tab(UserConfigDialog::Tab::llm);
    ASSERT_EQ(dialog->chat_models().size(), 1u) << "the stand-in's one chat model";
    const std::string screen = drawn(*dialog);
    EXPECT_NE(screen.find("standin-chat"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Max"), std::string::npos) << "the detail box: " << screen;

    dialog->component()->OnEvent(Event::Return);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(config.get_llm_chat_model(), "") << "Enter alone saves the model unchanged";

    auto second = open(*client);
    second->set_tab(UserConfigDialog::Tab::llm);
    second->component()->OnEvent(Event::Character(' '));
    second->component()->OnEvent(Event::Return);
    EXPECT_EQ(config.get_llm_chat_model(), "standin-chat");
}

TEST_F(UserDialogTest, WithoutTheAgentServiceOrItsModelsTheDialogSaysSo) {
    tavik::testing::OpenAIFake openai;
    // The listing fails with status 500. This client also knows no logged-in user, so the general
    // tab has no mode to offer, and the model tab must show a message instead of an empty list.
    openai.refuse_models(500, "down");
    backend::OpenAIClient openai_client(standin.io.get_executor(), openai.base_url(), "fake-chat");
    auto dialog = open(openai_client);
    std::string general = drawn(*dialog);
    EXPECT_NE(general.find("Not logged in"), std::string::npos) << general;
    EXPECT_EQ(general.find("MCP"), std::string::npos) << "no tool-authorisation row";
    dialog->set_tab(UserConfigDialog::Tab::llm);
    // The client answers a failed listing with no models.
    EXPECT_NE(drawn(*dialog).find("No models available"), std::string::npos) << drawn(*dialog);
}

}  // namespace
}  // namespace tavik::app::dialogs
