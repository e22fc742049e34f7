// Working with agents in the real assistant under tmux, against the real
// stand-in service: tool steps, confirmations and parameter forms, the agent
// choice, the settings screen and the start-up check.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.hpp"
#include "support/support.hpp"
#include "support/tmux.hpp"
#include "unit/standin/standin_process.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavik::testing::FakeServer;
using tavik::testing::Script;

class Agents : public ::testing::Test {
  protected:
    void SetUp() override { standin.start(); }

    // The tests look for the English texts on the screen, which is why the language is fixed here.
    json corvel_config(const std::string& default_app) {
        return standin.client_config("corvel", default_app, "INFO", "en_US");
    }

    // Starts from the Corvel configuration, so the section for Corvel keeps a working address. The
    // test that switches backends with Ctrl+S relies on finding it there.
    json openai_config(const std::string& base_url) {
        json config = corvel_config("");
        config["backend"] = "openai";
        config["openai"]["base_url"] = base_url;
        return config;
    }

    std::filesystem::path config_path() { return home / ".config/tavik-assistant/config.json"; }

    // A missing or half-written file makes parse throw a json::exception, which wait_for_config
    // catches; direct calls belong after a wait that has succeeded.
    json stored_config() {
        std::ifstream in(config_path());
        return json::parse(in);
    }

    void start(const json& config, bool wait_for_input = true) {
        write_private_text(config_path(), config.dump(4));
        tui = std::make_unique<TmuxSession>(std::vector<std::string>{TAVIK_BINARY},
                                            TmuxSession::program_pane(home.path()));
        if (wait_for_input) {
            ASSERT_TRUE(tui->wait_for("Enter command or question...")) << tui->capture();
        }
    }

    void submit(std::string_view line) {
        tui->type(line);
        tui->send_keys({"Enter"});
    }

    // The entries of the audit trail, oldest first.
    std::vector<json> audit_entries() {
        std::vector<json> entries;
        std::ifstream in(home / ".local/state/tavik-assistant/audit.log");
        for (std::string line; std::getline(in, line);)
            entries.push_back(json::parse(line));
        return entries;
    }

    // How often `text` is on the screen.
    size_t count_on_screen(const std::string& text) {
        const std::string screen = tui->capture();
        size_t count = 0;
        // Moves on by one character after each hit, so overlapping hits count too: "aa" is found
        // twice in "aaa".
        for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1))
            ++count;
        return count;
    }

    // Polls the stored configuration until `done` holds; false after a while.
    bool wait_for_config(const std::function<bool(const json&)>& done) {
        // Fifty looks with 100 ms between them: about five seconds before it gives up.
        for (int i = 0; i < 50; ++i) {
            try {
                if (done(stored_config()))
                    return true;
            } catch (const json::exception&) {
                // Caught between two writes: look again.
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Replaces the text of the focused input (its cursor starts at the front).
    void replace_input(std::string_view text, int old_length) {
        // DC is tmux's name for the Delete key, which removes forwards and so fits a cursor at the
        // front. Four presses are added as a margin: an old text of 21 characters gets 25.
        std::vector<std::string> deletes(size_t(old_length + 4), "DC");
        tui->send_keys(deletes);
        tui->type(text);
    }

    // Clicks the cell `right` columns and `down` rows away from where `text`
    // shows first: a button's frame lies around its label.
    void click_near(std::string_view text, int right, int down) {
        // The place is a column and a row, so a negative `right` goes left and a negative `down`
        // goes up. The assertion also keeps an empty place from being dereferenced.
        const auto place = tui->find(text);
        ASSERT_TRUE(place) << "no " << text << " on\n" << tui->capture();
        tui->click(place->first + right, place->second + down);
    }

    // Members are destroyed in reverse order: the terminal session goes first, then the service it
    // talks to, and the home directory last.
    TempDir home;
    standin::StandinProcess standin;
    std::unique_ptr<TmuxSession> tui;
};

TEST_F(Agents, ConfirmationAnsweredWithYRunsTheToolAndWithEscapeRefusesIt) {
    start(corvel_config("risky-ops"));
    submit("confirm the restart");
    ASSERT_TRUE(tui->wait_for("🔧 restart_service 🔴 High risk")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("Restarting nginx drops every open connection"))
        << "the waiting block";
    EXPECT_EQ(tui->capture().find("Enter command or question..."), std::string::npos)
        << "the widget replaced the input line";
    tui->send_keys({"y"});
    ASSERT_TRUE(tui->wait_for("The web server was restarted and answers again.")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("✅ Tool restart_service completed")) << tui->capture();
    EXPECT_EQ(count_on_screen("restart_service"), 1u) << "one line for the step, no waiting block\n"
                                                      << tui->capture();
    EXPECT_TRUE(tui->wait_for("Enter command or question...")) << "the input is back";

    submit("confirm once more");
    ASSERT_TRUE(tui->wait_for("🔧 restart_service 🔴 High risk")) << tui->capture();
    tui->send_keys({"Escape"});
    EXPECT_TRUE(tui->wait_for("Nothing was changed: the restart was refused.")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("Enter command or question..."));

    const auto entries = audit_entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry["kind"], "tool_step");
        EXPECT_EQ(entry["tool"], "restart_service");
        EXPECT_EQ(entry["risk"], "high");
        EXPECT_FALSE(entry["agent"].get<std::string>().empty());
    }
    EXPECT_EQ(entries[0]["decision"], "confirmed");
    EXPECT_EQ(entries[1]["decision"], "refused");
}

// What a failing command wrote to standard error is shown to the user as it
// is, between the failure line and the analysis; the service gets it with
// its secrets replaced (the configured token among them), and the log says
// so without holding any of them.
TEST_F(Agents, AFailingCommandShowsItsErrorsAndItsSecretsStayHome) {
    const std::string token = standin::ADMIN_TOKEN;
    write_text(home / "fail.sh",
               "echo 'login password=hunter2' >&2\necho 'with key " + token + "' >&2\nexit 4\n");
    start(corvel_config(""));
    submit("sh ~/fail.sh");
    ASSERT_TRUE(tui->wait_for("[Command failed] Exit code: 4")) << tui->capture();
    ASSERT_TRUE(tui->wait_for("Here is what the stand-in service can say")) << tui->capture();
    const std::string screen = tui->capture();
    const size_t failed = screen.find("[Command failed] Exit code: 4");
    const size_t shown = screen.find("login password=hunter2\nwith key " + token);
    const size_t analysis = screen.find("Here is what the stand-in service can say");
    ASSERT_NE(shown, std::string::npos) << screen;
    EXPECT_LT(failed, shown) << screen;
    EXPECT_LT(shown, analysis) << screen;

    using runtime::http::Request;
    const json conversations = standin.result(Request::get("/api/conversation"))["conversations"];
    ASSERT_EQ(conversations.size(), 1u) << conversations.dump();
    const json records = standin.result(
        Request::get("/api/record/" + conversations[0]["conversationId"].get<std::string>()));
    ASSERT_EQ(records["records"].size(), 1u) << records.dump();
    const std::string received = records["records"][0]["question"];
    EXPECT_NE(received.find("login password=[redacted]\nwith key [redacted]\n"), std::string::npos)
        << received;
    EXPECT_EQ(received.find("hunter2"), std::string::npos) << received;

    size_t told = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(home / ".cache/tavik-assistant/logs")) {
        const std::string log = read_text(entry.path());
        EXPECT_EQ(log.find("hunter2"), std::string::npos) << entry.path();
        EXPECT_EQ(log.find(token), std::string::npos) << entry.path();
        for (size_t at = log.find("Redacted 2 values"); at != std::string::npos;
             at = log.find("Redacted 2 values", at + 1))
            ++told;
    }
    EXPECT_EQ(told, 1u);
}

TEST_F(Agents, ParameterFormSendsWhatWasTypedOrCancels) {
    start(corvel_config("risky-ops"));
    submit("param check");
    ASSERT_TRUE(tui->wait_for("Enter host")) << tui->capture();
    EXPECT_EQ(tui->capture().find("Enter port"), std::string::npos) << "port had a value";
    tui->type("web-1");
    tui->send_keys({"Tab", "Enter"});
    EXPECT_TRUE(tui->wait_for(R"(Checked with the parameters {"host":"web-1"})")) << tui->capture();

    submit("param again");
    ASSERT_TRUE(tui->wait_for("Enter host")) << tui->capture();
    tui->send_keys({"Tab", "Tab", "Enter"});
    EXPECT_TRUE(tui->wait_for("No parameters were given, so the check was skipped."))
        << tui->capture();
    // The names of the parameters sent, never their values.
    const auto entries = audit_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["decision"], "confirmed");
    EXPECT_EQ(entries[0]["parameters"], json::array({"host"}));
    EXPECT_EQ(entries[1]["decision"], "refused");
    EXPECT_EQ(entries[1]["parameters"], json::array());
    EXPECT_EQ(entries[0].dump().find("web-1"), std::string::npos);

    // Escape cancels as the cancel button does.
    ASSERT_TRUE(tui->wait_for("Enter command or question...")) << tui->capture();
    submit("param escaped");
    ASSERT_TRUE(tui->wait_for("Enter host")) << tui->capture();
    tui->type("web-2");
    tui->send_keys({"Escape"});
    EXPECT_TRUE(tui->wait_gone("Enter host")) << tui->capture();
    // The service answers the cancellation as it did the one before.
    const std::string skipped = "No parameters were given, so the check was skipped.";
    auto skipped_answers = [&] {
        const std::string screen = tui->capture();
        int count = 0;
        for (auto at = screen.find(skipped); at != std::string::npos;
             at = screen.find(skipped, at + 1))
            ++count;
        return count;
    };
    for (int i = 0; i < 50 && skipped_answers() < 2; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(skipped_answers(), 2) << tui->capture();
    EXPECT_EQ(tui->capture().find("web-2"), std::string::npos) << tui->capture();

    // A reset forgets the conversation the form would answer: the input returns.
    submit("param once more");
    ASSERT_TRUE(tui->wait_for("Enter host")) << tui->capture();
    tui->send_keys({"C-r"});
    EXPECT_TRUE(tui->wait_for("Enter command or question...")) << tui->capture();
    EXPECT_TRUE(tui->wait_gone("Enter host")) << tui->capture();
}

TEST_F(Agents, ToolStepWidgetsTakeClicksOnTheirButtonFrames) {
    start(corvel_config("risky-ops"));
    submit("confirm the restart");
    ASSERT_TRUE(tui->wait_for("🔧 restart_service 🔴 High risk")) << tui->capture();
    // Two columns left of the label and one row up is still part of the button, although no letter
    // stands there.
    click_near("✓ Confirm", -2, -1);  // the upper left corner of its frame
    EXPECT_TRUE(tui->wait_for("The web server was restarted and answers again.")) << tui->capture();
    ASSERT_TRUE(tui->wait_for("Enter command or question...")) << tui->capture();

    submit("param check");
    ASSERT_TRUE(tui->wait_for("Enter host")) << tui->capture();
    // Clicks the field's placeholder to give it the focus before anything is typed.
    click_near("Enter host", 0, 0);
    tui->type("web-1");
    click_near("✓ Submit", 2, 1);  // the lower edge of its frame
    EXPECT_TRUE(tui->wait_for(R"(Checked with the parameters {"host":"web-1"})")) << tui->capture();
    ASSERT_TRUE(tui->wait_for("Enter command or question...")) << tui->capture();

    submit("param again");
    ASSERT_TRUE(tui->wait_for("Enter host")) << tui->capture();
    // Nothing was typed into this form, and the answer must be that of a cancelled form, not of
    // one sent with an empty host.
    click_near("✗ Cancel", 0, -1);
    EXPECT_TRUE(tui->wait_for("No parameters were given, so the check was skipped."))
        << tui->capture();
}

TEST_F(Agents, TheUserDialogTakesClicksOnItsTabsToggleAndButtons) {
    start(corvel_config(""));
    tui->send_keys({"C-s"});
    ASSERT_TRUE(tui->wait_for("[Corvel]")) << tui->capture();
    click_near("Change user settings", 0, 0);
    ASSERT_TRUE(tui->wait_for("Confirm manually")) << tui->capture();
    // Goes to the other tab and back before changing anything, each step confirmed by a text that
    // belongs to the tab just opened.
    click_near("Model settings", 0, 0);
    ASSERT_TRUE(tui->wait_for("Max tokens: 8192")) << tui->capture();
    click_near("General", 0, 0);
    ASSERT_TRUE(tui->wait_for("Confirm manually")) << tui->capture();
    click_near("Confirm manually", 0, 0);
    // The label names the current choice, so its change shows that the click took effect before
    // Save is clicked.
    ASSERT_TRUE(tui->wait_for("Run automatically")) << tui->capture();
    click_near("Save", 0, -1);  // the top of its frame
    // "User name:" stands for the whole dialog: once it is gone, the dialog has closed and the
    // settings screen takes clicks again.
    ASSERT_TRUE(tui->wait_gone("User name:")) << tui->capture();

    // Opened again, the dialog shows what the service now holds.
    click_near("Change user settings", 0, 0);
    ASSERT_TRUE(tui->wait_for("Run automatically")) << tui->capture();
    click_near("Cancel", 0, 1);  // the bottom of its frame
    EXPECT_TRUE(tui->wait_gone("User name:")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("[Change user settings]")) << "the settings screen is beneath";
}

// However a screen or dialog closes, by key or by a click (a button acts on
// the press, and the release lands on what is beneath), the keyboard is back
// where the user left it: the input line, or the tool-step widget waiting.
TEST_F(Agents, TheKeyboardIsBackOnTheInputAfterAnyScreenCloses) {
    start(corvel_config("risky-ops"));
    auto open_settings = [&] {
        tui->send_keys({"C-s"});
        ASSERT_TRUE(tui->wait_for("[Corvel]")) << tui->capture();
    };
    auto open_quit_dialog = [&] {
        tui->send_keys({"C-q"});
        ASSERT_TRUE(tui->wait_for("Quit Tavik Assistant?")) << tui->capture();
    };
    struct Way {
        const char* name;
        std::function<void()> open_and_close;
    };
    const Way ways[] = {
        {"settings, Escape",
         [&] {
             open_settings();
             tui->send_keys({"Escape"});
         }},
        {"settings, Cancel clicked",
         [&] {
             open_settings();
             click_near("Cancel", 0, 0);
         }},
        {"settings, Save clicked",
         [&] {
             open_settings();
             std::this_thread::sleep_for(2500ms);  // a second's pause, then the check
             click_near("Save", 0, 0);
         }},
        {"settings, Save by keys",
         [&] {
             open_settings();
             std::this_thread::sleep_for(2500ms);
             tui->send_keys({"Tab", "Tab", "Tab", "Tab", "Enter"});
         }},
        {"user dialog, Cancel clicked, then settings, Escape",
         [&] {
             open_settings();
             click_near("Change user settings", 0, 0);
             ASSERT_TRUE(tui->wait_for("User name:")) << tui->capture();
             click_near("Cancel", 0, 0);
             ASSERT_TRUE(tui->wait_gone("User name:")) << tui->capture();
             tui->send_keys({"Escape"});
         }},
        {"quit dialog, Cancel clicked",
         [&] {
             open_quit_dialog();
             click_near("Cancel", 0, 0);
         }},
        {"quit dialog, Cancel by Enter",
         [&] {
             open_quit_dialog();
             tui->send_keys({"Enter"});
         }},
        {"agent dialog, Enter",
         [&] {
             tui->send_keys({"C-t"});
             ASSERT_TRUE(tui->wait_for("Parameter Helper")) << tui->capture();
             tui->send_keys({"Enter"});
         }},
    };
    int line = 0;
    for (const auto& way : ways) {
        way.open_and_close();
        ASSERT_TRUE(tui->wait_gone("Base URL:")) << way.name << "\n" << tui->capture();
        // The pointer, leaving where it clicked, crosses the output area.
        tui->hover(10, 5);
        const std::string answer = "ok-" + std::to_string(++line);
        submit("printf '%s\\n' " + answer);
        EXPECT_TRUE(tui->wait_for(answer, 3s)) << way.name << "\n" << tui->capture();
        ASSERT_TRUE(tui->wait_for("Enter command or question...")) << tui->capture();
    }

    // A confirmation waiting under the quit dialog gets the keys again.
    submit("confirm the restart");
    ASSERT_TRUE(tui->wait_for("🔧 restart_service 🔴 High risk")) << tui->capture();
    open_quit_dialog();
    click_near("Cancel", 0, 0);
    ASSERT_TRUE(tui->wait_gone("Quit Tavik Assistant?")) << tui->capture();
    tui->send_keys({"y"});
    EXPECT_TRUE(tui->wait_for("The web server was restarted and answers again.")) << tui->capture();
}

TEST_F(Agents, ToolStepsShowOneLineEachEndingWithTheirStatistics) {
    start(corvel_config(""));
    submit("tool check");
    ASSERT_TRUE(tui->wait_for("Findings")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("✅ Tool disk_usage completed  [ ↑120 ↓45 3.2s ]")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("✅ Tool list_services completed  [ ↑80 ↓30 1.5s ]"));
    // Both steps are finished by now, so a second hit would be a progress line left behind.
    EXPECT_EQ(count_on_screen("disk_usage"), 1u) << tui->capture();
    EXPECT_EQ(count_on_screen("list_services"), 1u) << tui->capture();
}

// The service keeps running an agent until it is told to stop: ctrl+c must
// reach it, and leave nothing behind that holds up quitting.
TEST_F(Agents, CtrlCDuringAnAnswerStopsItAtTheServiceAndQuittingIsPrompt) {
    start(corvel_config(""));
    submit("slow answer please");
    ASSERT_TRUE(tui->wait_for("Slow piece 1 of 20.")) << tui->capture();
    // Authorised (200, not 401): the stop carries the token.
    auto stopped = [this] {
        standin.run([]() -> boost::asio::awaitable<void> { co_return; }());
        return standin.process.stderr_text().find("POST /api/stop 200") != std::string::npos;
    };
    ASSERT_FALSE(stopped());
    const auto pressed = std::chrono::steady_clock::now();
    tui->send_keys({"C-c"});
    while (!stopped() && std::chrono::steady_clock::now() - pressed < 3s)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(stopped()) << standin.process.stderr_text();
    EXPECT_LE(std::chrono::steady_clock::now() - pressed, 500ms);
    ASSERT_TRUE(tui->wait_for("[Cancelled]")) << tui->capture();

    tui->send_keys({"C-q"});
    ASSERT_TRUE(tui->wait_for("Quit Tavik Assistant?")) << tui->capture();
    const auto confirmed = std::chrono::steady_clock::now();
    tui->send_keys({"Right", "Enter"});
    auto dead = [this] {
        return tui->tmux({"display-message", "-p", "#{pane_dead}"}).out == "1\n";
    };
    while (!dead() && std::chrono::steady_clock::now() - confirmed < 6s)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(dead()) << tui->capture();
    EXPECT_LE(std::chrono::steady_clock::now() - confirmed, 1s);
}

TEST_F(Agents, ChoosingAnotherAgentResetsTheConversationAndTheNextQuestionGoesToIt) {
    start(corvel_config(""));
    // A first exchange gives the later reset a conversation to forget.
    submit("hello there");
    ASSERT_TRUE(tui->wait_for("can say about hello there")) << tui->capture();
    tui->send_keys({"C-t"});
    ASSERT_TRUE(tui->wait_for("Parameter Helper")) << tui->capture();
    tui->send_keys({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(tui->wait_for("Agent changed, conversation has been reset")) << tui->capture();
    submit("is it open");
    EXPECT_TRUE(tui->wait_for("To check the port I need to know the host.")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("Enter host")) << tui->capture();
}

// A waiting confirmation could only answer into the conversation it came
// from: when that is forgotten otherwise than by ctrl+r, the widget goes and
// the input line is back.
TEST_F(Agents, AWaitingConfirmationIsWithdrawnWhenItsConversationIsForgotten) {
    start(corvel_config("risky-ops"));
    struct Way {
        const char* name;
        std::function<void()> forget;
    };
    const Way ways[] = {
        {"another agent chosen",
         [&] {
             tui->send_keys({"C-t"});
             ASSERT_TRUE(tui->wait_for("Parameter Helper")) << tui->capture();
             tui->send_keys({"Up", "Enter"});  // from the current agent to plain answers
         }},
        {"a changed address saved",
         [&] {
             tui->send_keys({"C-s"});
             ASSERT_TRUE(tui->wait_for("[Corvel]")) << tui->capture();
             tui->send_keys({"Tab", "End"});
             tui->type("/");
             std::this_thread::sleep_for(2500ms);             // a second's pause, then the check
             tui->send_keys({"Tab", "Tab", "Tab", "Enter"});  // key, user settings, Save
             ASSERT_TRUE(tui->wait_gone("Base URL:", 3s)) << tui->capture();
         }},
    };
    size_t withdrawn = 0;
    for (const auto& way : ways) {
        submit("confirm the restart");
        ASSERT_TRUE(tui->wait_for("🔧 restart_service 🔴 High risk")) << way.name << "\n"
                                                                    << tui->capture();
        way.forget();
        ++withdrawn;
        for (int i = 0; i < 30 && count_on_screen("🚫 MCP response cancelled") < withdrawn; ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(count_on_screen("🚫 MCP response cancelled"), withdrawn) << way.name << "\n"
                                                                          << tui->capture();
        ASSERT_TRUE(tui->wait_for("Enter command or question...")) << way.name << "\n"
                                                                   << tui->capture();
        const std::string answer = "ok-" + std::to_string(withdrawn);
        submit("printf '%s\\n' " + answer);
        EXPECT_TRUE(tui->wait_for(answer, 3s)) << way.name << "\n" << tui->capture();
    }
}

// A service playing scenarios of its own: a continuation after a
// confirmation that breaks off part-way, a model that keeps silent.
class ScriptedAgents : public Agents {
  protected:
    void SetUp() override {
        const auto scenarios = home / "scenarios.json";
        write_text(scenarios, R"([{
            "name": "broken", "keywords": ["broken"],
            "events": [
                {"event": "text.add", "content": {"text": "A restart needs your word.\n"}},
                {"event": "step.waiting_for_start", "content": {"risk": "high"},
                 "flow": {"stepId": "{{run}}-s", "stepName": "restart_service",
                          "stepStatus": "waiting", "executorStatus": "waiting"}},
                {"raw": "[DONE]"}],
            "onConfirm": [
                {"event": "text.add", "content": {"text": "Half of the **report** arrived"}},
                {"delayMs": 20000},
                {"raw": "[DONE]"}]}, {
            "name": "quiet", "keywords": ["quiet"],
            "events": [{"delayMs": 30000}, {"raw": "[DONE]"}]}])");
        standin.start({"--token", standin::ADMIN_TOKEN, "--scenario-file", scenarios.string()});
    }
};

// What a continuation received before it failed is shown, rendered at once,
// with the failure below it.
TEST_F(ScriptedAgents, WhatArrivedBeforeTheFailureIsShownRenderedWithTheFailure) {
    start(corvel_config(""));  // no agent: the answer still carries the confirmation
    submit("broken restart");
    ASSERT_TRUE(tui->wait_for("🔧 restart_service 🔴 High risk")) << tui->capture();
    tui->send_keys({"y"});
    ASSERT_TRUE(tui->wait_for("Half of the")) << tui->capture();
    // The service dies in the middle of its answer.
    ::kill(standin.process.pid(), SIGKILL);
    ASSERT_TRUE(tui->wait_for("❌ Failed to send MCP response")) << tui->capture();
    EXPECT_TRUE(tui->wait_for("Half of the report arrived", 1s)) << tui->capture();
    EXPECT_EQ(tui->capture().find("**report**"), std::string::npos) << "rendered\n"
                                                                    << tui->capture();
    EXPECT_TRUE(tui->wait_for("Enter command or question...")) << tui->capture();
}

// ctrl+c while the agents load: the listing stops, and no dialog opens when
// its answer would have come, with or without the service's agents.
TEST_F(Agents, CtrlCWhileTheAgentsLoadCancelsTheListing) {
    FakeServer slow;
    slow.on(
        "/api/user",
        Script::json(json{
            {"code", 200},
            {"result",
             {{"userId", "u1"}, {"userName", "alice"}, {"isAdmin", false}, {"autoExecute", false}}}}
                         .dump()));
    slow.on("/api/mcp", Script::json(json{{"code", 200}, {"result", json::object()}}.dump()));
    Script listing;
    listing.pieces = {
        {"", 1500ms},
        {json{{"code", 200},
              {"result",
               {{"applications", {{{"appId", "late-app"}, {"name", "Late Agent"}}}}, {"total", 1}}}}
             .dump()}};
    slow.on("/api/app", listing);
    json config = corvel_config("");
    config["corvel"]["base_url"] = slow.url("");
    start(config);
    tui->send_keys({"C-t"});
    auto asked_for_agents = [&] {
        for (const auto& request : slow.requests())
            if (request.path.rfind("/api/app", 0) == 0)
                return true;
        return false;
    };
    for (int i = 0; i < 50 && !asked_for_agents(); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(asked_for_agents());
    tui->send_keys({"C-c"});
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(tui->find("Late Agent")) << tui->capture();
    EXPECT_FALSE(tui->find("Up/Down to select")) << "no agent dialog\n" << tui->capture();
    submit("printf 'ok-%s\\n' after");
    EXPECT_TRUE(tui->wait_for("ok-after")) << tui->capture();
}

// A model that says nothing for ten seconds: a dim line says how long it
// has been waiting, counting, until ctrl+c takes it away with the answer.
TEST_F(ScriptedAgents, ASilentModelIsShownWaitingUntilCancelled) {
    start(corvel_config(""));
    submit("quiet please");
    ASSERT_TRUE(tui->wait_for("waiting for the model… 10 s — ctrl+c cancels", 12s))
        << tui->capture();
    EXPECT_TRUE(tui->wait_for("waiting for the model… 11 s — ctrl+c cancels", 2s))
        << tui->capture();
    tui->send_keys({"C-c"});
    ASSERT_TRUE(tui->wait_for("[Cancelled]")) << tui->capture();
    EXPECT_TRUE(tui->wait_gone("waiting for the model")) << tui->capture();
}

TEST_F(Agents, CtrlTWithTheOpenAICompatibleBackendExplainsThatAgentsNeedCorvel) {
    start(openai_config(standin.base_url + "/v1"));
    tui->send_keys({"C-t"});
    ASSERT_TRUE(tui->wait_for("Choose Corvel to use agents")) << tui->capture();
    // An ordinary letter is enough to close the message.
    tui->send_keys({"x"});
    EXPECT_TRUE(tui->wait_gone("Choose Corvel to use agents")) << tui->capture();
}

TEST_F(Agents, CtrlSSwitchesToTheAgentServiceAndBackAndSavesEachTime) {
    start(openai_config(standin.base_url + "/v1"));
    tui->send_keys({"C-s"});
    ASSERT_TRUE(tui->wait_for("[OpenAI API]")) << tui->capture();
    tui->send_keys({"Enter"});  // the backend button has the focus
    ASSERT_TRUE(tui->wait_for("[Corvel]")) << tui->capture();
    EXPECT_TRUE(tui->wait_for(standin.base_url + " ")) << "Corvel's own address";
    std::this_thread::sleep_for(2500ms);                    // a second's pause, then the check
    // Four Tabs from the backend button end on Save. The wait before them leaves about 1.5 seconds
    // for the check after its one-second pause.
    tui->send_keys({"Tab", "Tab", "Tab", "Tab", "Enter"});  // address, key, user settings, Save
    ASSERT_TRUE(tui->wait_gone("Base URL:", 3s)) << tui->capture();
    // Polled, because the screen may close before the file is written. Once this holds, the line
    // below can read the file directly.
    EXPECT_TRUE(wait_for_config([](const json& c) { return c["backend"] == "corvel"; }));
    EXPECT_EQ(stored_config()["corvel"]["base_url"], standin.base_url);

    submit("confirm it");
    EXPECT_TRUE(tui->wait_for("🔧 restart_service")) << "the agent service answers\n"
                                                    << tui->capture();
    // Refuses the open confirmation, so that the input line is back before the settings are opened
    // again.
    tui->send_keys({"Escape"});
    ASSERT_TRUE(tui->wait_for("Enter command or question...")) << tui->capture();

    tui->send_keys({"C-s"});
    ASSERT_TRUE(tui->wait_for("[Corvel]")) << tui->capture();
    tui->send_keys({"Enter"});
    ASSERT_TRUE(tui->wait_for("[OpenAI API]")) << tui->capture();
    EXPECT_TRUE(tui->wait_for(standin.base_url + "/v1")) << "OpenAI's own address";
    std::this_thread::sleep_for(2500ms);
    tui->send_keys({"Tab", "Tab", "Tab", "Tab", "Enter"});  // address, key, model, Save
    ASSERT_TRUE(tui->wait_gone("Base URL:", 3s)) << tui->capture();
    EXPECT_TRUE(wait_for_config([](const json& c) { return c["backend"] == "openai"; }));
    // Each backend keeps its own address: switching back brings up the one with "/v1", not the one
    // saved for Corvel.
    EXPECT_EQ(stored_config()["openai"]["base_url"], standin.base_url + "/v1");
    submit("what is a pipe");
    EXPECT_TRUE(tui->wait_for("can say about what is a pipe")) << tui->capture();
}

TEST_F(Agents, UnreachableEndpointAtStartKeepsTheSettingsOpenUntilItIsFixed) {
    const std::string broken = "http://127.0.0.1:9/v1";
    start(openai_config(broken), false);
    ASSERT_TRUE(tui->wait_for("Configuration Error", 10s)) << tui->capture();
    ASSERT_TRUE(tui->wait_for("[OpenAI API]")) << tui->capture();
    // The notice must be gone first; otherwise the next wait for the same text could be met by the
    // old notice instead of a new one.
    ASSERT_TRUE(tui->wait_gone("Configuration Error")) << "the notice goes after a second";
    tui->send_keys({"Escape"});  // closed without a change: asked again
    ASSERT_TRUE(tui->wait_for("Configuration Error", 10s)) << tui->capture();
    ASSERT_TRUE(tui->wait_for("[OpenAI API]")) << tui->capture();

    // One Tab moves from the backend button to the address. From there Save is three Tabs away,
    // not four as from the button.
    tui->send_keys({"Tab"});
    replace_input(standin.base_url + "/v1", int(broken.size()));
    std::this_thread::sleep_for(2500ms);
    tui->send_keys({"Tab", "Tab", "Tab", "Enter"});  // key, model, Save
    ASSERT_TRUE(tui->wait_gone("Base URL:", 3s)) << tui->capture();
    EXPECT_TRUE(wait_for_config(
        [&](const json& c) { return c["openai"]["base_url"] == standin.base_url + "/v1"; }));
    submit("what is a pipe");
    EXPECT_TRUE(tui->wait_for("can say about what is a pipe")) << tui->capture();
}

TEST_F(Agents, TheSettingsButtonsTakeClicksOnTheirFramesWhileTheStartUpNoticeShows) {
    const std::string broken = "http://127.0.0.1:9/v1";
    start(openai_config(broken), false);
    ASSERT_TRUE(tui->wait_for("Configuration Error", 10s)) << tui->capture();
    ASSERT_TRUE(tui->wait_for("[OpenAI API]")) << tui->capture();
    // The notice shows for a second: these clicks come while it is there.
    click_near("Base URL:", 20, 0);
    ASSERT_TRUE(tui->wait_for("▸ Base URL:")) << tui->capture();
    click_near("Cancel", 0, -1);  // the top of its frame
    // Closed without a change, the screen is asked for again, its focus back
    // on the first field.
    ASSERT_TRUE(tui->wait_for("▸ Backend:")) << tui->capture();

    tui->send_keys({"Tab"});
    replace_input(standin.base_url + "/v1", int(broken.size()));
    std::this_thread::sleep_for(2500ms);  // a second's pause, then the check
    click_near("Save", -2, 1);            // the lower left corner of its frame
    ASSERT_TRUE(tui->wait_gone("Base URL:", 3s)) << tui->capture();
    EXPECT_TRUE(wait_for_config(
        [&](const json& c) { return c["openai"]["base_url"] == standin.base_url + "/v1"; }));
    // The click's release landed on the main screen: the input line still
    // has the keyboard.
    submit("printf 'ok-%s\\n' typed");
    EXPECT_TRUE(tui->wait_for("ok-typed")) << tui->capture();
}

TEST_F(Agents, OnAShortTerminalTheWheelScrollsTheSettingsAndTheButtonsStay) {
    start(corvel_config(""));
    // Made small before the settings open, so that they are laid out for nine rows from the
    // beginning.
    tui->resize(80, 9);
    tui->send_keys({"C-s"});
    ASSERT_TRUE(tui->wait_for("[Corvel]")) << tui->capture();
    ASSERT_TRUE(tui->find("Cancel")) << tui->capture();
    EXPECT_FALSE(tui->find("User settings:")) << "below the fold\n" << tui->capture();
    // The place is taken once, before scrolling; the wheel keeps turning at this cell even when
    // the field has moved away from it.
    const auto field = tui->find("Base URL:");
    ASSERT_TRUE(field) << tui->capture();
    for (int i = 0; i < 3; ++i)
        tui->wheel(field->first, field->second, true);
    // The marker must have reached the field that was hidden before, so the focus follows the
    // scrolling. Cancel is then clicked without scrolling back.
    ASSERT_TRUE(tui->wait_for("▸ User settings:")) << tui->capture();
    click_near("Cancel", 0, 0);
    EXPECT_TRUE(tui->wait_gone("User settings:")) << tui->capture();
}

TEST_F(Agents, ADefaultAgentTheServiceDoesNotListIsClearedAtStart) {
    start(corvel_config("no-such-agent"));
    // The stored file is checked, not just the screen: the unknown id must be replaced by an empty
    // one. The question below then gets an ordinary answer without an agent.
    EXPECT_TRUE(wait_for_config([](const json& c) { return c["corvel"]["default_app"] == ""; }))
        << stored_config().dump();
    submit("hello there");
    EXPECT_TRUE(tui->wait_for("can say about hello there")) << tui->capture();
}

}  // namespace
}  // namespace tavik::testing
