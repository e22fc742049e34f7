/*
 * Runs the chat client against a fake HTTP server and checks what it sends, what the consumer
 * receives and what remains in the conversation history. `ask()` drives one prompt to its end on
 * the fixture's loop, while `stop_after()` ends a prompt midway by cancelling or interrupting it.
 * Answers are queued on the fake before the prompts and used up in order, one per request. Much of
 * this turns on one rule: a turn that fails or is stopped during its answer leaves the history as
 * it was before the prompt. The last tests cover the model list, certificate checking and the
 * factory.
 */
#include "backend/openai.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/system/system_error.hpp>

#include "../runtime/loop_fixture.hpp"
#include "backend/endpoint_error.hpp"
#include "backend/factory.hpp"
#include "backend/vorla/client.hpp"
#include "config/manager.hpp"
#include "config/ssl_verification.hpp"
#include "fakes/openai_fake.hpp"
#include "runtime/http/errors.hpp"

namespace tavik::backend {
namespace {

using namespace std::chrono_literals;
using runtime::LoopTest;
using testing::ChatAnswer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::OpenAIFake;
using Chunks = std::vector<std::string>;

// Reads the whole answer; chunks that arrived before a failure land in
// `partial`.
asio::awaitable<Chunks> collect(AnswerStream stream, Chunks* partial = nullptr) {
    // The stream is a by-value parameter, so it lives in the coroutine's frame across every wait.
    // An empty result from `next()` marks the normal end; a failure arrives as an exception.
    Chunks chunks;
    try {
        while (auto chunk = co_await stream.next())
            chunks.push_back(std::get<AnswerText>(*chunk).text);
    } catch (...) {
        // Filled only on failure, since on success the caller gets the chunks as the result. The
        // bare `throw` passes on the original exception with its type, which the callers depend
        // on.
        if (partial)
            *partial = chunks;
        throw;
    }
    co_return chunks;
}

// The client may deliver several pieces as one chunk, so tests that care only about the text
// compare the joined form.
std::string joined(const Chunks& chunks) {
    std::string text;
    for (const auto& chunk : chunks)
        text += chunk;
    return text;
}

// Needs a non-null pointer, as `std::rethrow_exception` requires one. Any other kind of exception
// counts as not aborted.
bool is_aborted(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

class OpenAIClientTest : public LoopTest {
  protected:
    OpenAIClient make_client(std::string key = "sk-test") {
        return OpenAIClient(ex(), fake.base_url(), "fake-chat", std::move(key));
    }

    Chunks ask(OpenAIClient& client, const std::string& prompt) {
        return run(collect(client.get_llm_response(prompt)));
    }

    // Runs `prompt` until its consumer has seen `text_before`, then
    // cancels the consumer (by `cancel`, or through interrupt() when
    // `use_interrupt`). Returns how the consumer ended and how long that took.
    struct Ending {
        // What the consumer had received when it was stopped, in the pieces it arrived in.
        Chunks seen;
        // Stays null if the stream came to a normal end.
        std::exception_ptr error;
        // Measured from the request to stop, not from the start of the prompt.
        std::chrono::steady_clock::duration took{};
    };
    Ending stop_after(OpenAIClient& client, const std::string& prompt,
                      const std::string& text_before, bool use_interrupt) {
        // The consumer and its completion handler write to these locals by reference, while the
        // second coroutine below watches them.
        Ending ending;
        bool done = false;
        // Its slot is bound to the completion handler, and `co_spawn` takes it from there, so
        // emitting the signal cancels whatever the consumer is waiting for at that moment.
        asio::cancellation_signal cancel;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto stream = client.get_llm_response(prompt);
                while (auto chunk = co_await stream.next())
                    ending.seen.push_back(std::get<AnswerText>(*chunk).text);
            },
            asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                ending.error = e;
                done = true;
            }));
        // The captures belong to a temporary lambda that lives until the end of this statement.
        // `run()` finishes the coroutine within it, so they stay valid across the waits.
        run([&]() -> asio::awaitable<void> {
            // Polls for up to about 4 seconds, 400 times 10 ms. Stopping earlier would make the
            // text seen depend on timing.
            for (int i = 0; i < 400 && joined(ending.seen) != text_before; ++i)
                co_await runtime::sleep_for(10ms);
            EXPECT_EQ(joined(ending.seen), text_before);
            // Started only after the expected text is there, so that `took` covers just the
            // stopping.
            auto start = std::chrono::steady_clock::now();
            if (use_interrupt) {
                co_await client.interrupt();
                // Checked before any further wait: `interrupt()` promises that the request is over
                // when it returns, not merely that it has been told to stop.
                EXPECT_TRUE(done) << "interrupt() returned before the request ended";
            } else {
                // Unlike `interrupt()`, this does not wait for the consumer to end, hence the loop
                // below.
                cancel.emit(asio::cancellation_type::terminal);
            }
            // Gives the completion handler up to about a second, 200 times 5 ms, to set `done`; it
            // gets its turn while this coroutine sleeps.
            for (int i = 0; i < 200 && !done; ++i)
                co_await runtime::sleep_for(5ms);
            ending.took = std::chrono::steady_clock::now() - start;
        }());
        EXPECT_TRUE(done);
        return ending;
    }

    // GoogleTest makes a new fixture for each test, so queued answers and recorded requests do not
    // carry over.
    OpenAIFake fake;
};

TEST_F(OpenAIClientTest, EveryRequestCarriesTheWholeConversationAndNothingElse) {
    fake.queue_answer(ChatAnswer::chunks({"Hel", "lo"}));
    // The 5 ms between the pieces lets them arrive apart; the history must still hold them as the
    // single turn "World".
    fake.queue_answer(ChatAnswer::chunks({"Wor", "ld"}, 5ms));
    fake.queue_answer(ChatAnswer::chunks({"!"}));
    auto client = make_client();

    EXPECT_EQ(joined(ask(client, "one")), "Hello");
    EXPECT_EQ(joined(ask(client, "two")), "World");
    EXPECT_EQ(
        client.conversation_history(),
        (ConversationHistory{
            {"user", "one"}, {"assistant", "Hello"}, {"user", "two"}, {"assistant", "World"}}));
    ask(client, "three");

    auto bodies = fake.chat_requests();
    ASSERT_EQ(bodies.size(), 3u);
    nlohmann::json expected_messages = {{{"role", "user"}, {"content", "one"}},
                                        {{"role", "assistant"}, {"content", "Hello"}},
                                        {{"role", "user"}, {"content", "two"}},
                                        {{"role", "assistant"}, {"content", "World"}},
                                        {{"role", "user"}, {"content", "three"}}};
    // The whole body is compared, so any additional field would fail the test. The five messages
    // are the two finished exchanges and the new prompt, in order.
    EXPECT_EQ(bodies[2],
              (nlohmann::json{
                  {"model", "fake-chat"}, {"messages", expected_messages}, {"stream", true}}));
    auto request = fake.requests_to("/v1/chat/completions").at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
    // Three prompts and three answers.
    EXPECT_EQ(client.conversation_history().size(), 6u);

    client.reset_conversation();
    ask(client, "fresh");
    // Only "fresh" itself is sent: nothing from before the reset may reach the server.
    EXPECT_EQ(fake.chat_requests().back()["messages"].size(), 1u);
}

TEST_F(OpenAIClientTest, WithoutAKeyNoAuthorizationIsSent) {
    auto client = make_client("");
    ask(client, "hi");
    // A header that was not sent reads as an empty string here.
    EXPECT_EQ(fake.requests_to("/v1/chat/completions").at(0).header("Authorization"), "");
}

TEST_F(OpenAIClientTest, EndpointErrorReachesTheConsumerAndLeavesNoTrace) {
    fake.queue_answer(ChatAnswer::error(401, "Incorrect API key provided"));
    auto client = make_client();
    // Written as a try block instead of `EXPECT_THROW` because the status and the message are
    // examined as well.
    try {
        ask(client, "hello");
        FAIL() << "the error status was swallowed";
    } catch (const EndpointStatusError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_THAT(e.what(), HasSubstr("401"));
        EXPECT_THAT(e.what(), HasSubstr("Incorrect API key provided"));
    }
    // The prompt is taken back along with the failed answer; otherwise the next request would
    // repeat it.
    EXPECT_TRUE(client.conversation_history().empty());
}

TEST_F(OpenAIClientTest, AnswerWithoutTextKeepsThePromptAndYieldsNothing) {
    // Valid lines without any text: a comment, a blank line, an event name, a delta with only a
    // role, null content, no choices, only usage, and JSON that is not an object. None may produce
    // a chunk or an error.
    ChatAnswer silent;
    silent.raw(": keep-alive")
        .raw("")
        .raw("event: message")
        .raw(R"(data: {"choices":[{"delta":{"role":"assistant"}}]})")
        .raw(R"(data: {"choices":[{"delta":{"content":null}}]})")
        .raw(R"(data: {"choices":[]})")
        .raw(R"(data: {"usage":{"total_tokens":3}})")
        .raw("data: 42")
        .done();
    fake.queue_answer(silent);
    auto client = make_client();
    EXPECT_TRUE(ask(client, "say nothing").empty());
    // The answer ended normally, so the prompt stays, but no empty assistant turn is added after
    // it.
    EXPECT_EQ(client.conversation_history(), (ConversationHistory{{"user", "say nothing"}}));
}

TEST_F(OpenAIClientTest, BrokenStreamsFailAfterTheTextThatArrivedAndRepairTheHistory) {
    struct Case {
        const char* name;
        ChatAnswer answer;
        // Empty for the dropped connection, which ends in a transport error whose text is not
        // compared.
        const char* expected_text;  // in the error's text
    };
    std::vector<Case> cases = {
        {"dropped connection", ChatAnswer().chunk("part").then_drop(), ""},
        {"non-JSON chunk", ChatAnswer().chunk("part").raw("data: {not json").done(), "{not json"},
        {"error object in the stream",
         ChatAnswer().chunk("part").raw(R"(data: {"error":{"message":"model overloaded"}})").done(),
         "model overloaded"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good exchange comes first, so the check at the end can tell removing the failed turn
        // from clearing the whole history.
        fake.queue_answer(ChatAnswer::chunks({"fine"}));
        fake.queue_answer(c.answer);
        auto client = make_client();
        ask(client, "first");
        Chunks partial;
        try {
            run(collect(client.get_llm_response("second"), &partial));
            ADD_FAILURE() << "the broken stream ended normally";
        } catch (const runtime::http::TransportError& e) {
            // Only the dropped connection may fail in the transport; the other two cases have to
            // end in a stream error.
            EXPECT_STREQ(c.name, "dropped connection") << e.what();
        } catch (const EndpointStreamError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.expected_text));
        }
        // Text from before the failure still reaches the consumer, although it is not kept in the
        // history.
        EXPECT_THAT(partial, ElementsAre("part"));
        EXPECT_EQ(client.conversation_history(),
                  (ConversationHistory{{"user", "first"}, {"assistant", "fine"}}));
    }
}

TEST_F(OpenAIClientTest, CancelledAnswerLeavesTheHistoryAsBefore) {
    fake.queue_answer(ChatAnswer::chunks({"fine"}));
    // After "b" the server keeps the connection open and sends nothing more, so only the
    // cancellation can end the request.
    fake.queue_answer(ChatAnswer().chunk("a").chunk("b").then_stall());
    auto client = make_client();
    ask(client, "first");

    // "ab" is compared as joined text, so it does not matter whether it came in one chunk or two.
    auto ending = stop_after(client, "second", "ab", false);
    EXPECT_EQ(joined(ending.seen), "ab");
    EXPECT_TRUE(is_aborted(ending.error));
    EXPECT_LT(ending.took, 1s);
    EXPECT_EQ(client.conversation_history(),
              (ConversationHistory{{"user", "first"}, {"assistant", "fine"}}));
}

TEST_F(OpenAIClientTest, PiecesThatArriveTogetherAreDeliveredAtOnce) {
    // Both events in one write, then nothing until the server stops: each
    // piece must reach the consumer without waiting for more bytes.
    const std::string together = R"(data: {"choices":[{"delta":{"content":"one"}}]})"
                                 "\n\n"
                                 R"(data: {"choices":[{"delta":{"content":"two"}}]})"
                                 "\n";
    fake.queue_answer(ChatAnswer().raw(together).then_stall());
    auto client = make_client();

    auto ending = stop_after(client, "stall after two", "onetwo", false);
    // One piece: the first thing the consumer sees holds both.
    EXPECT_THAT(ending.seen, ElementsAre("onetwo"));
    // The server never finished the answer, so an abort is the only proper ending here too.
    EXPECT_TRUE(is_aborted(ending.error));
}

TEST_F(OpenAIClientTest, InterruptEndsAStalledRequestAndWaitsForIt) {
    fake.queue_answer(ChatAnswer().chunk("x").then_stall());
    auto client = make_client();
    run(client.interrupt());  // nothing running: returns at once

    auto ending = stop_after(client, "stall", "x", true);
    EXPECT_THAT(ending.seen, ElementsAre("x"));
    EXPECT_TRUE(is_aborted(ending.error));
    EXPECT_LT(ending.took, 1s);
    // The interrupted prompt was the first one, so restoring the history leaves it empty.
    EXPECT_TRUE(client.conversation_history().empty());
    // The client goes on serving.
    EXPECT_THAT(ask(client, "again"), ElementsAre("ok"));

    // Interrupted while it is being sent, the prompt stays as an unanswered turn.
    run([&]() -> asio::awaitable<void> {
        // The prompt is handed over, but `next()` has not been called when the interrupt comes.
        // The first read then throws, and unlike the stalled request above, the prompt remains in
        // the history.
        auto stream = client.get_llm_response("too late");
        co_await client.interrupt();
        EXPECT_THROW(co_await stream.next(), boost::system::system_error);
    }());
    EXPECT_EQ(client.conversation_history().back(), (ChatMessage{"user", "too late"}));
}

TEST_F(OpenAIClientTest, ModelsAreListedInOrderOrNotAtAll) {
    auto client = make_client();
    fake.set_models({"m-2", "m-1"});
    // The order is that of the server: "m-2" stays ahead of "m-1", so the list is not sorted.
    auto models = run(client.get_available_models());
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].model_name, "m-2");
    EXPECT_EQ(models[1].model_name, "m-1");
    EXPECT_FALSE(models[0].llm_id);

    // A refused listing gives an empty list and no exception, and so does the address below where
    // nothing listens.
    fake.refuse_models(403, "listing not allowed");
    EXPECT_TRUE(run(client.get_available_models()).empty());

    OpenAIClient unreachable(ex(), testing::unused_loopback_url() + "/v1", "m");
    EXPECT_TRUE(run(unreachable.get_available_models()).empty());
}

TEST_F(OpenAIClientTest, CertificatesAreVerifiedUnlessSwitchedOff) {
    struct Case {
        // What the skip variable is set to, or nothing to leave it without a value.
        std::optional<std::string> skip_switch;
        // The choice passed to the constructor. It beats the variable in both directions: "1" with
        // true still verifies, and false switches checking off without any variable.
        std::optional<bool> choice;
        bool verified;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt, true},
                                           {"1", std::nullopt, false},
                                           {"1", true, true},
                                           {std::nullopt, false, false}}) {
        testing::ScopedEnv skip(config::SSL_SKIP_ENV_VAR, c.skip_switch);
        // Given no value in every case, so a setting in the environment of the test run cannot
        // decide the result.
        testing::ScopedEnv verify(config::SSL_VERIFY_ENV_VAR, std::nullopt);
        OpenAIClient client(ex(), fake.base_url(), "m", "", c.choice);
        EXPECT_EQ(client.verify_ssl(), c.verified);
    }
}

TEST_F(OpenAIClientTest, FactoryMakesTheConfiguredClient) {
    // Declared before the configuration that keeps its paths below it, and therefore destroyed
    // after it.
    testing::TempDir root;
    config::ConfigManager config(config::ConfigPaths::under(root / "etc", root.path()));
    config.set_backend(config::Backend::OPENAI);
    config.set_base_url(fake.base_url());
    config.set_model("fake-chat");
    config.set_api_key("sk-configured");
    auto client = BackendFactory::create_client(ex(), config);
    // The cast gives null if the factory made another kind of client, and the assertion ends the
    // test before the pointer is used.
    auto* openai = dynamic_cast<OpenAIClient*>(client.get());
    ASSERT_NE(openai, nullptr);
    EXPECT_EQ(openai->model(), "fake-chat");
    EXPECT_EQ(openai->base_url(), fake.base_url());
    // Checked before the first prompt, as making a client must not open a request.
    EXPECT_TRUE(fake.server().requests().empty()) << "the factory contacted the backend";
    run(collect(client->get_llm_response("hi")));
    EXPECT_EQ(fake.requests_to("/v1/chat/completions").at(0).header("Authorization"),
              "Bearer sk-configured");

    // The same configuration object is switched over, so the factory has to look at the backend on
    // each call.
    config.set_backend(config::Backend::CORVEL);
    config.set_corvel_url(fake.base_url());
    auto corvel = BackendFactory::create_client(ex(), config);
    EXPECT_NE(dynamic_cast<vorla::VorlaChatClient*>(corvel.get()), nullptr);
    // The one request is the "hi" sent above.
    EXPECT_EQ(fake.requests_to("/v1/chat/completions").size(), 1u) << "made without traffic";
}

}  // namespace
}  // namespace tavik::backend
