// The connect screen's logic: one check per pause in typing, stale results
// dropped, the button only after a successful check, and what is saved.
#include "app/deployment/components/connection_form.hpp"

#include <gtest/gtest.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/ui/markup.hpp"
#include "loop.hpp"

namespace tavik::deployment {
namespace {

// Drives the connect form off-screen, with a scripted validator standing in for the service. An
// edit given to on_change reaches the validator only after the DEBOUNCE pause, and the outcome is
// read back through verified, connect_enabled and status. Timers and checks advance only while a
// test turns the loop with run_until or run_for, so an assertion right after on_change sees what
// the edit did by itself. The last two tests leave the loop alone and call save_connection on
// files under the fixture's temporary home.
constexpr auto DEBOUNCE = 60ms;

// Records each check it is asked for; accepts one token only. A check
// takes `latency`, so a test can edit while one is running.
struct ServiceDouble {
    // Filled when a check starts, before its latency, so the size counts checks begun, not checks
    // answered.
    std::vector<std::pair<std::string, std::string>> calls;
    std::chrono::milliseconds latency = 0ms;

    ConnectionValidator validator() {
        return
            [this](std::string url,
                   std::string token) -> boost::asio::awaitable<tool::ConnectionValidationResult> {
                calls.emplace_back(url, token);
                // Even a latency of 0ms suspends here, so the answer never comes from inside the
                // call. The latency is read once per check: changing it later leaves a running
                // check as it is.
                boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, latency);
                co_await timer.async_wait(boost::asio::use_awaitable);
                // An empty token passes too; a test that wants a refusal has to send other text,
                // such as "bad".
                if (token == "good" || token.empty())
                    co_return tool::ConnectionValidationResult{true, "连接成功"};
                co_return tool::ConnectionValidationResult{false, "访问令牌无效或已过期"};
            };
    }
};

class ConnectionFormTest : public WizardLoopTest {
  protected:
    // Must stay above form: members are initialized in this order, and form's initializer calls
    // service.validator(), whose closure keeps a pointer to this double.
    ServiceDouble service;
    int changes = 0;
    std::shared_ptr<ConnectionForm> form = ConnectionForm::create(
        io.get_executor(), tasks, [this] { ++changes; }, service.validator(), DEBOUNCE);
};

TEST_F(ConnectionFormTest, QuickTypingChecksOnceWithTheLastValuesAfterThePause) {
    std::string url;
    for (char c : std::string("http://h:8002")) {
        url += c;
        form->on_change(url, " good ");
        // Thirteen characters at 5ms or more each take at least 65ms, longer than the 60ms pause.
        // A pause counted from the first key would have fired by the end; one restarted by each
        // key has not.
        run_for(5ms);
    }
    EXPECT_TRUE(service.calls.empty()) << "nothing before the pause";
    ASSERT_TRUE(run_until([&] { return form->verified(); }));
    ASSERT_EQ(service.calls.size(), 1u);
    EXPECT_EQ(service.calls[0], std::make_pair(std::string("http://h:8002"), std::string("good")))
        << "trimmed";
    EXPECT_TRUE(form->connect_enabled());
    EXPECT_EQ(form->status(), "[green]✓ 连接成功[/green]");
}

TEST_F(ConnectionFormTest, EditsInvalidateAndOnlyTheNewestResultCounts) {
    form->on_change("http://h:8002", "good");
    ASSERT_TRUE(run_until([&] { return form->verified(); }));

    // A token edit disables the button at once; its check fails.
    service.latency = 100ms;
    form->on_change("http://h:8002", "bad");
    EXPECT_FALSE(form->connect_enabled());
    // Waits for the call, not for its answer: with 100ms of latency the "bad" check is then still
    // running when the token is edited back.
    ASSERT_TRUE(run_until([&] { return service.calls.size() == 2; }));
    // While that check runs, the token is fixed again: the running check's
    // failure must not overwrite the newer one.
    form->on_change("http://h:8002", "good");
    ASSERT_TRUE(run_until([&] { return form->verified(); }));
    // Keeps the loop turning well past both answers, so a late failure would show up in the checks
    // below.
    run_for(200ms);
    EXPECT_TRUE(form->verified());
    EXPECT_EQ(form->status(), "[green]✓ 连接成功[/green]");

    // A cleared address starts no check and leaves the button disabled.
    const auto calls = service.calls.size();
    form->on_change("  ", "good");
    // Four pauses, 240ms, are ample for a check to start and be recorded, so an unchanged count
    // means that none was planned.
    run_for(4 * DEBOUNCE);
    EXPECT_EQ(service.calls.size(), calls);
    EXPECT_FALSE(form->connect_enabled());
}

// A check whose answer has already arrived when the user edits again: the
// answer cannot be cancelled any more and must be dropped as stale.
TEST_F(ConnectionFormTest, AnswerThatArrivesAfterANewerEditIsDropped) {
    // The completion handler of the suspended check. A filled gate means the check is waiting;
    // posting the handler to the loop plays the arrival of the answer.
    std::optional<boost::asio::any_completion_handler<void()>> gate;
    int calls = 0;
    auto gated = ConnectionForm::create(
        io.get_executor(), tasks, [] {},
        [&](std::string,
            std::string token) -> boost::asio::awaitable<tool::ConnectionValidationResult> {
            ++calls;
            // Suspends without a timer or socket: the initiation just stores the handler, so a
            // cancellation finds no operation to stop.
            co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
                [&](auto handler) { gate.emplace(std::move(handler)); },
                boost::asio::use_awaitable);
            // The token is repeated in the message so that the status tells which check's answer
            // is shown.
            co_return tool::ConnectionValidationResult{token == "good", "answer for " + token};
        },
        DEBOUNCE);
    gated->on_change("http://h", "good");
    ASSERT_TRUE(run_until([&] { return gate.has_value(); }));
    // The answer for "good" is on its way; then the token changes.
    boost::asio::post(io, std::move(*gate));
    // Moving the handler out leaves the optional filled; it is emptied so that has_value can
    // signal the second check.
    gate.reset();
    gated->on_change("http://h", "bad");
    // Shorter than the 60ms pause: the queued answer for "good" is delivered while the check for
    // "bad" has yet to begin.
    run_for(20ms);
    EXPECT_FALSE(gated->verified()) << gated->status();
    ASSERT_TRUE(run_until([&] { return gate.has_value(); }));
    EXPECT_EQ(calls, 2);
    boost::asio::post(io, std::move(*gate));
    gate.reset();
    // Waits on the status because verified is false both before and after a refused check.
    ASSERT_TRUE(
        run_until([&] { return gated->status().find("answer for bad") != std::string::npos; }));
    EXPECT_FALSE(gated->verified());
}

TEST_F(ConnectionFormTest, FailedCheckShowsTheServiceMessageEscaped) {
    auto failing = ConnectionForm::create(
        io.get_executor(), tasks, [] {},
        [](std::string, std::string) -> boost::asio::awaitable<tool::ConnectionValidationResult> {
            co_return tool::ConnectionValidationResult{false, "bad [red]token"};
        },
        DEBOUNCE);
    failing->on_change("http://h", "x");
    ASSERT_TRUE(run_until([&] { return failing->status().starts_with("[red]"); }));
    // The service's text is shown as text, never taken for markup.
    EXPECT_EQ(app::ui::strip_markup(failing->status()), "✗ bad [red]token");
    EXPECT_FALSE(failing->connect_enabled());
}

TEST_F(ConnectionFormTest, FormGoneWhileCheckingIsNoFault) {
    service.latency = 100ms;
    form->on_change("http://h:8002", "good");
    ASSERT_TRUE(run_until([&] { return !service.calls.empty(); }));
    form->cancel_check();
    form.reset();
    // Outlasts the 100ms answer, so a check that went on without its form would resume here,
    // inside the test.
    run_for(200ms);
    EXPECT_TRUE(tasks.empty());
}

nlohmann::json read_json(const std::filesystem::path& path) {
    return nlohmann::json::parse(::tavik::testing::read_text(path));
}

TEST_F(ConnectionFormTest, SavingWritesTheUserFileAndForRootATemplateWithoutTheToken) {
    const auto paths = config::ConfigPaths::under(home / "etc", home.path());
    struct Case {
        bool as_root;
        std::string token;
    };
    for (const Case& c : {Case{false, "0123456789abcdef0123456789abcdef"}, Case{true, ""},
                          Case{true, "0123456789abcdef0123456789abcdef"}}) {
        // Without this the third case could pass on the template left by the second.
        std::filesystem::remove_all(home / "etc");
        save_connection(paths, "http://svc:8002", c.token, c.as_root);
        const auto user = read_json(paths.user_path);
        EXPECT_EQ(user["backend"], "corvel");
        EXPECT_EQ(user["corvel"]["base_url"], "http://svc:8002");
        EXPECT_EQ(user["corvel"]["api_key"], c.token);
        ASSERT_EQ(std::filesystem::exists(paths.global_path), c.as_root);
        if (c.as_root) {
            const auto global = read_json(paths.global_path);
            EXPECT_EQ(global["corvel"]["base_url"], "http://svc:8002");
            EXPECT_EQ(global["corvel"]["api_key"], "");
        }
    }
}

// A key of another backend, already in the user's file, must stay out of the template just like
// the token being saved.
TEST_F(ConnectionFormTest, TheTemplateHoldsNoKeyAndIsNeverWrittenThroughALink) {
    const auto paths = config::ConfigPaths::under(home / "etc", home.path());
    ::tavik::testing::write_text(paths.user_path,
                                 R"({"backend": "openai", "openai": {"api_key": "sk-private"}})");
    save_connection(paths, "http://svc:8002", "0123456789abcdef0123456789abcdef", true);
    EXPECT_EQ(read_json(paths.global_path)["openai"]["api_key"], "");

    const auto victim = home / "victim";
    ::tavik::testing::write_text(victim, "precious\n");
    // create_symlink fails on an existing path, so the template from the first save has to go.
    std::filesystem::remove(paths.global_path);
    std::filesystem::create_symlink(victim, paths.global_path);
    save_connection(paths, "http://other:8002", "", true);
    EXPECT_EQ(::tavik::testing::read_text(victim), "precious\n");
    // The link is neither followed nor replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(paths.global_path));
    EXPECT_EQ(read_json(paths.user_path)["corvel"]["base_url"], "http://other:8002")
        << "the user's own configuration is saved all the same";
}

}  // namespace
}  // namespace tavik::deployment
