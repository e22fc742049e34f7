/*
 * Drives the chat client against a scripted HTTP server and checks both directions: the requests
 * it sends and the events it makes of the answer. A test registers a script with server.on(),
 * reads the answer through collect() or by looping over stream.next(), and looks at the recorded
 * requests where they matter. The client carries its conversation id and agent from one call to
 * the next, so the order of calls within a test is part of what is tested. Later tests cover
 * broken and stalled streams, cancellation, interrupting a conversation and reuse of the
 * connection.
 */
#include <chrono>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "backend/vorla/exceptions.hpp"
#include "backend/vorla/mcp_helpers.hpp"
#include "fixture.hpp"
#include "i18n/manager.hpp"
#include "runtime/task_set.hpp"
#include "support/answer_events.hpp"

namespace tavik::vorla::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Parsing loses the order of keys, since nlohmann::json sorts them by default. Tests that care
// about the order compare request.body as text instead.
json body_of(const RecordedRequest& request) {
    return json::parse(request.body);
}

// The message of the VorlaAPIError that `body` throws, checked against the
// expected status and start of the message.
template <class F>
std::string expect_api_error(F&& body, int status, const std::string& message_start) {
    // A body that does not throw is recorded as a failure and yields an empty string. An exception
    // of another type is not caught here and leaves the helper.
    try {
        body();
        ADD_FAILURE() << "no error";
    } catch (const VorlaAPIError& e) {
        EXPECT_EQ(e.status_code(), status);
        // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
        // test. An empty message_start accepts any message.
        EXPECT_EQ(e.message().rfind(message_start, 0), 0u) << e.message();
        // what() puts the status in front of the message: 503 with "overloaded" reads "HTTP 503:
        // overloaded".
        EXPECT_EQ(std::string(e.what()), "HTTP " + std::to_string(status) + ": " + e.message());
        return e.message();
    }
    return {};
}

TEST_F(VorlaTest, ConversationIdComesFromTheStreamAndGoesWithTheNextPrompt) {
    server.on("/api/chat", Script::sse({text_event("hi", "conv-1")}));
    EXPECT_EQ(collect(client->get_llm_response("first")), Chunks{"hi"});
    EXPECT_EQ(collect(client->get_llm_response("second")), Chunks{"hi"});
    // Forgets "conv-1", which the stream had named, so the third prompt has to go out without an
    // id like the first.
    client->reset_conversation();
    collect(client->get_llm_response("third"));

    auto chats = requests_to("/api/chat");
    ASSERT_EQ(chats.size(), 3u);
    json first = body_of(chats[0]);
    EXPECT_FALSE(first.contains("conversationId"));
    EXPECT_FALSE(first.contains("app"));
    EXPECT_EQ(first["question"], "first");
    EXPECT_EQ(first["llmId"], "chat-model");
    EXPECT_EQ(body_of(chats[1])["conversationId"], "conv-1");
    EXPECT_FALSE(body_of(chats[2]).contains("conversationId"));
    EXPECT_EQ(chats[0].header("Authorization"), "Bearer secret-token");
    // The server listens on a port other than the HTTP default, so the Host header must include
    // it.
    EXPECT_EQ(chats[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(VorlaTest, ChatRequestKeysFollowTheAgentAndLocale) {
    // The answer names "conv-1", which is why the second request below ends with a conversationId
    // and the first has none.
    server.on("/api/chat", Script::sse({text_event("ok", "conv-1")}));
    i18n::set_locale("zh_CN");
    client->set_current_agent("app-7");
    collect(client->get_llm_response("q"));
    collect(client->send_mcp_response(json{{"confirm", true}}));
    // Switched before the assertions, because a failing ASSERT leaves the test at once and would
    // keep zh_CN set for those that follow.
    i18n::set_locale("en_US");

    auto chats = requests_to("/api/chat");
    ASSERT_EQ(chats.size(), 2u);
    // The raw text is compared so that the order of the keys is checked too. The locale zh_CN is
    // sent as "zh", and the user's answer travels in params with an empty question.
    EXPECT_EQ(chats[0].body, R"({"question":"q","language":"zh","llmId":"chat-model",)"
                             R"("app":{"appId":"app-7","flowId":"","params":{}}})");
    EXPECT_EQ(chats[1].body, R"({"question":"","language":"zh","llmId":"chat-model",)"
                             R"("app":{"appId":"app-7","flowId":"","params":{"confirm":true}},)"
                             R"("conversationId":"conv-1"})");

    // Without an agent a question names none, but an answer to a tool step
    // still carries what the user answered.
    client->set_current_agent("");
    collect(client->get_llm_response("q"));
    collect(client->send_mcp_response(json{{"confirm", true}}));
    chats = requests_to("/api/chat");
    // The server's record keeps growing, so the two new requests are at indexes 2 and 3.
    ASSERT_EQ(chats.size(), 4u);
    EXPECT_EQ(chats[2].body.find("\"app\""), std::string::npos) << chats[2].body;
    EXPECT_NE(chats[3].body.find(R"("app":{"appId":"","flowId":"","params":{"confirm":true}})"),
              std::string::npos)
        << chats[3].body;
}

TEST_F(VorlaTest, RefusesBeforeSendingWithoutChatModelOrConversation) {
    config.set_llm_chat_model("");
    std::string guidance =
        expect_api_error([&] { collect(client->get_llm_response("q")); }, 400, "");
    EXPECT_EQ(guidance, missing_chat_model_guidance());
    // Pins the layout of the guidance: seven line breaks, at least one empty line and an indented
    // fifth step.
    EXPECT_EQ(std::count(guidance.begin(), guidance.end(), '\n'), 7);
    EXPECT_NE(guidance.find("\n\n"), std::string::npos);
    EXPECT_NE(guidance.find("\n  5. "), std::string::npos);
    expect_api_error(
        [&] {
            collect(client->send_mcp_response(json{{"confirm", false}}));
        },
        400, "");
    // The status 400 is the client's own here, as nothing reached the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(VorlaTest, EventStreamsBecomeTheirChunks) {
    // payloads are the data of the events in order; done tells whether the stream closes with the
    // end mark. An answer must come out the same with or without it.
    struct Case {
        const char* name;
        std::vector<std::string> payloads;
        bool done;
        Chunks expected;
    };
    const std::string no_content(NO_CONTENT_TEXT);
    // "[ERROR]" and "[SENSITIVE]" end the answer: text after them is dropped, while text before
    // them stays. A stream that yields nothing to show becomes the no-content text, but final
    // statistics count as something to show. Payloads that cannot be used are skipped one by one,
    // so the valid text after them still arrives. The stray byte 0xFF becomes U+FFFD, whose UTF-8
    // form is EF BF BD.
    const std::vector<Case> cases = {
        {"text then done", {text_event("a")}, true, {"a"}},
        {"no done mark", {text_event("a")}, false, {"a"}},
        {"heartbeats only",
         {R"({"event": "heartbeat"})", R"({"event": "heartbeat"})"},
         true,
         {no_content}},
        {"error first", {"[ERROR]", text_event("late")}, true, {std::string(SERVICE_ERROR_TEXT)}},
        {"error event",
         {R"({"event":"error","error":"boom"})"},
         true,
         {std::string(SERVICE_ERROR_TEXT)}},
        {"blocked content",
         {text_event("a"), "[SENSITIVE]", text_event("b")},
         true,
         {"a", std::string(SENSITIVE_CONTENT_TEXT)}},
        {"empty text", {text_event("")}, true, {no_content}},
        {"plain string content", {R"({"event":"text.add","content":"plain"})"}, true, {"plain"}},
        {"undecodable and wrong shapes skipped",
         {"not json", "[1,2]", R"("text")", R"({"event":"text.add","content":{"text":7}})",
          R"({"event":"text.add","content":[1]})", text_event("ok")},
         true,
         {"ok"}},
        {"invalid UTF-8 repaired",
         {"{\"event\":\"text.add\",\"content\":{\"text\":\"a\xff\"}}"},
         true,
         {"a\xEF\xBF\xBD"}},
        {"final statistics",
         {R"({"event":"executor.stop","flow":{"stepName":"final"},)"
          R"("metadata":{"timeCost":2}})"},
         true,
         {"[stats 2s]"}},
        {"statistics of other steps ignored",
         {R"({"event":"executor.stop","flow":{"stepName":"x"},"metadata":{"timeCost":2}})"},
         true,
         {no_content}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("/api/chat", Script::sse(c.payloads, c.done));
        EXPECT_EQ(collect(client->get_llm_response("q")), c.expected);
    }
}

TEST_F(VorlaTest, LinesWithoutTheDataPrefixAreIgnored) {
    Script script;
    script.header("Content-Type", "text/event-stream");
    // White space around a line is tolerated, so the indented data line with trailing blanks
    // counts. The space after "data:" is part of the prefix, so the second piece is ignored and
    // just "x" remains.
    script.pieces = {{"event: message\r\n: comment\r\n\r\n   data: " + text_event("x") + "  \r\n"},
                     {"data:" + text_event("no space") + "\n"},
                     {"data: [DONE]\n"}};
    server.on("/api/chat", script);
    EXPECT_EQ(collect(client->get_llm_response("q")), Chunks{"x"});
}

// An empty id leaves the stepId key out altogether instead of sending an empty string. The
// returned object can be extended with metadata or content before it is sent.
json step(const std::string& type, const std::string& id, const std::string& name) {
    json flow = {{"stepName", name}};
    if (!id.empty())
        flow["stepId"] = id;
    return {{"event", type}, {"flow", flow}};
}

// Each status of a step keeps the step's line; only a final one carries its
// figures (a fractional count as it came, cut only by the view).
TEST_F(VorlaTest, StepEventsReportTheirStateOnTheirLine) {
    json output = step("step.output", "s1", "ls");
    output["metadata"] = {{"inputTokens", 120}, {"outputTokens", 45.9}, {"timeCost", 3.2}};
    json input = step("step.input", "s1", "ls");
    // The running step is given a time as well, to show that figures on a status that is not final
    // are left out of its line.
    input["metadata"] = {{"timeCost", 1}};
    server.on("/api/chat", Script::sse({event(step("step.init", "s1", "ls")), event(input),
                                        event(output), event(step("step.cancel", "s1", "ls"))}));
    EXPECT_EQ(collect(client->get_llm_response("q")),
              (Chunks{"[step s1|ls starting]", "[step s1|ls running]",
                      "[step s1|ls completed ↑120 ↓45.9 3.2s]", "[step s1|ls cancelled]"}));
}

// Step lines and error messages are the service's text on the user's
// screen; where they quote the request, the token is taken out.
TEST_F(VorlaTest, ServiceTextThatQuotesTheTokenIsShownWithoutIt) {
    server.on("/api/chat",
              Script::sse({event(
                  step("step.init", "s1", "curl -H 'Authorization: Bearer secret-token'"))}));
    auto chunks = collect(client->get_llm_response("q"));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].find("secret-token"), std::string::npos) << chunks[0];
    EXPECT_NE(chunks[0].find("Bearer [redacted]"), std::string::npos) << chunks[0];

    // What a waiting step asks, at any depth, reaches its widget redacted.
    json waiting = step("step.waiting_for_param", "s2", "ask");
    // The token is placed both in a top-level string and three levels down inside params. The
    // checks below search the dump of the whole object, so a copy left at either depth is found.
    waiting["content"] = {
        {"message", "retry with Authorization: Bearer secret-token"},
        {"params", {{"host", {{"description", "as in curl -H 'Bearer secret-token'"}}}}}};
    server.on("/api/chat", Script::sse({event(waiting)}));
    std::optional<backend::WaitingForUser> asked;
    // The events are read directly because collect() returns descriptions, and the content of the
    // request is needed here.
    run([&]() -> asio::awaitable<void> {
        auto stream = client->get_llm_response("q");
        while (auto next = co_await stream.next()) {
            // get_if returns null for other kinds of event, such as the step line that comes
            // first. The match is copied out because next ends with its iteration.
            if (auto* request = std::get_if<backend::WaitingForUser>(&*next))
                asked = *request;
        }
    }());
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->content.dump().find("secret-token"), std::string::npos)
        << asked->content.dump();
    EXPECT_NE(asked->content.dump().find("[redacted]"), std::string::npos);

    // The refusal's body quotes the header back. Both message() and what() are checked, as either
    // may end up on the screen or in a log.
    server.on("/api/chat",
              Script::text("upstream refused Authorization: Bearer secret-token", 401));
    try {
        collect(client->get_llm_response("q"));
        ADD_FAILURE() << "the refusal went unreported";
    } catch (const VorlaAPIError& e) {
        EXPECT_EQ(e.status_code(), 401);
        EXPECT_EQ(e.message().find("secret-token"), std::string::npos) << e.message();
        EXPECT_EQ(std::string(e.what()).find("secret-token"), std::string::npos) << e.what();
    }
}

// Text events that arrive together travel as one chunk; any other event
// keeps its place between them.
TEST_F(VorlaTest, TextEventsAtHandTravelAsOneChunkInOrder) {
    std::string body;
    for (const auto& payload :
         {text_event("a"), text_event("b"), event(step("step.init", "s1", "ls")), text_event("c")})
        body += "data: " + payload + "\n\n";
    Script script;
    script.header("Content-Type", "text/event-stream");
    // One single piece hands the client all the events at once. "a" and "b" can then merge into
    // "ab", while the step keeps "c" apart from them.
    script.pieces = {{body + "data: [DONE]\n\n"}};
    server.on("/api/chat", script);
    EXPECT_EQ(collect(client->get_llm_response("q")), (Chunks{"ab", "[step s1|ls starting]", "c"}));
}

// Whatever pieces a stream arrives in, its text, its other events and the
// conversation it names last come out the same. Its text events are laid
// out alike, as the service writes them; the step between them names
// another conversation, so the text event after it names theirs anew.
TEST_F(VorlaTest, StreamCutAtAnyByteDecodesTheSame) {
    auto text_line = [](const std::string& text) {
        return R"(data: {"event":"text.add","conversationId":"c1","content":{"text":")" + text +
               "\"}}\n\n";
    };
    json init = step("step.init", "s1", "ls");
    init["conversationId"] = "c2";
    const std::string body = ": comment\r\n" + text_line("a") + text_line(R"(b\n)") +
                             "data: " + event(init) + "\r\n\r\n" +
                             text_line(R"(\u4e2d\ud83d\ude00 )") + text_line("") + text_line("d") +
                             "data: [DONE]\n\n";
    // Text chunks end where the pieces do; joined, they are the answer's text.
    auto joined = [](const Chunks& chunks) {
        Chunks out;
        for (const auto& chunk : chunks) {
            if (!out.empty() && !chunk.starts_with("[") && !out.back().starts_with("["))
                out.back() += chunk;
            else
                out.push_back(chunk);
        }
        return out;
    };
    const Chunks expected = {"ab\n", "[step s1|ls starting]", "中😀 d"};
    // Running from 1 to size - 1 keeps both pieces non-empty while trying each position between
    // two bytes once.
    for (std::size_t cut = 1; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        Script script;
        script.header("Content-Type", "text/event-stream");
        // The pause has the client read the first piece on its own.
        script.pieces = {{body.substr(0, cut)}, {body.substr(cut), 1ms}};
        server.on("/api/chat", script);
        // A connection of its own: on a reused one, the second piece waits
        // for the acknowledgement of the first, which the client delays.
        auto fresh = make_client();
        EXPECT_EQ(joined(collect(fresh->get_llm_response("q"))), expected);
        // The step in the middle named "c2". A decoder that took the later text events for repeats
        // of the earlier ones, without noting the id again, would end with "c2".
        EXPECT_EQ(fresh->conversation_id(), "c1");
    }
}

TEST_F(VorlaTest, StepEventsWithoutIdOrWithErrorStatus) {
    json output = step("step.output", "", "ls");
    // Very small times are shown in full as 0.0004s, neither rounded to zero nor written with an
    // exponent.
    output["metadata"] = {{"timeCost", 0.0004}};
    json failed = step("step.input", "s2", "rm");
    // The event type still says input, but the error status decides and the step is shown as
    // failed.
    failed["flow"]["stepStatus"] = "error";
    failed["metadata"] = {{"timeCost", 1}};
    // With neither a name nor an id, the placeholder name also stands in for the line's id.
    json nameless = {{"event", "step.error"}, {"flow", {{"executorStatus", "error"}}}};
    server.on("/api/chat", Script::sse({event(output), event(failed), event(nameless)}));
    // No id: no line of its own. An error status fails the step, without
    // figures, and a step without a name is the unknown tool's.
    EXPECT_EQ(collect(client->get_llm_response("q")),
              (Chunks{"[step |ls completed 0.0004s]", "[step s2|rm failed]",
                      "[step 未知工具|未知工具 failed]"}));
}

// A step that waits for the user is reported, then what it asks follows as
// the next event, and the answer goes on.
TEST_F(VorlaTest, WaitingStepsAskTheUserInTheNextEvent) {
    json waiting = step("step.waiting_for_start", "s1", "rm");
    waiting["content"] = {{"risk", "high"}, {"reason", "deletes files"}};
    waiting["conversationId"] = "conv-9";
    json param = step("step.waiting_for_param", "", "ask");
    // The parameter's value is null. Below it is looked up with contains(), because the key has to
    // survive even without a value.
    param["content"] = {{"params", {{"host", nullptr}}}};
    server.on("/api/chat", Script::sse({event(waiting), text_event("after"), event(param)}));
    std::vector<backend::AnswerEvent> events;
    // Whole events are kept, since the order of step lines, questions and text matters as well as
    // the content of the questions.
    run([&]() -> asio::awaitable<void> {
        auto stream = client->get_llm_response("q");
        while (auto next = co_await stream.next())
            events.push_back(std::move(*next));
    }());
    std::vector<std::string> described;
    for (const auto& e : events)
        described.push_back(tavik::testing::describe(e));
    // Without a step id a waiting step keeps a line by its name.
    EXPECT_EQ(described, (Chunks{"[step s1|rm waiting]", "[confirm rm conv-9]", "after",
                                 "[step ask|ask waiting]", "[params ask ]"}));
    // events[0] is the waiting step's line and events[1] the question that belongs to it. std::get
    // throws if the kind of event is a different one.
    const auto& confirm = std::get<backend::WaitingForUser>(events[1]);
    EXPECT_EQ(confirm.content["risk"], "high");
    EXPECT_EQ(confirm.content["reason"], "deletes files");
    EXPECT_TRUE(std::get<backend::WaitingForUser>(events[4]).content["params"].contains("host"));
    EXPECT_EQ(client->conversation_manager().get_conversation_id(), "conv-9");
}

// An HTTP refusal keeps its own status and its body as the message. A connection that breaks or
// cannot be made has no status, so it is reported as 500 with a "Network error: " message.
TEST_F(VorlaTest, ServiceFailuresBecomeApiErrors) {
    server.on("/api/chat", Script::text("overloaded", 503));
    expect_api_error([&] { collect(client->get_llm_response("q")); }, 503, "overloaded");

    Script dropped;
    dropped.header("Content-Type", "text/event-stream");
    // The event is complete before the connection drops, so its text must be delivered first and
    // the error raised by a later next().
    dropped.pieces = {{"data: " + text_event("partial") + "\n\n"}};
    dropped.ending = Script::Ending::drop;
    server.on("/api/chat", dropped);
    // Declared outside the coroutine so that what was read before the exception can still be
    // checked.
    Chunks got;
    expect_api_error(
        [&] {
            run([&]() -> asio::awaitable<void> {
                auto stream = client->get_llm_response("q");
                while (auto chunk = co_await stream.next())
                    got.push_back(tavik::testing::describe(*chunk));
            }());
        },
        500, "Network error: ");
    EXPECT_EQ(got, Chunks{"partial"});

    server.stop();
    expect_api_error([&] { collect(client->get_llm_response("q")); }, 500, "Network error: ");
}

TEST_F(VorlaTest, EventOfSeveralMegabytesArrivesWhole) {
    // 3 * 1024 * 1024 = 3145728 bytes in one event, which cannot be expected to arrive in a single
    // read. The text must still come out as one chunk of that size.
    std::string big(3 * 1024 * 1024, 'x');
    server.on("/api/chat", Script::sse({text_event(big)}));
    auto chunks = collect(client->get_llm_response("q"));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].size(), big.size());
}

TEST_F(VorlaTest, StalledStreamWaitsWithoutLimitAndCancelsAtOnce) {
    Script stalled;
    stalled.header("Content-Type", "text/event-stream");
    stalled.pieces = {{"data: " + text_event("thinking") + "\n\n"}};
    stalled.ending = Script::Ending::stall;
    server.on("/api/chat", stalled);

    asio::cancellation_signal cancel;
    // Two levels of empty: no value means the coroutine is still running, while a null
    // exception_ptr would mean it finished without an error.
    std::optional<std::exception_ptr> outcome;
    Chunks got;
    // Spawned by hand instead of through run(), because the test needs control back while the
    // stream is still waiting.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto stream = client->get_llm_response("q");
            while (auto chunk = co_await stream.next())
                got.push_back(tavik::testing::describe(*chunk));
        },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { outcome = e; }));
    // Long enough to read the first event and then sit through more than two seconds of silence,
    // which must not end the stream.
    io.run_for(2500ms);
    ASSERT_FALSE(outcome) << "the stalled stream ended by itself";
    EXPECT_EQ(got, Chunks{"thinking"});

    auto cancelled_at = std::chrono::steady_clock::now();
    // A cancellation signal is not thread-safe. It is emitted here on the thread that also runs
    // io, between two runs, so no handler is active at that moment.
    cancel.emit(asio::cancellation_type::all);
    // The five seconds keep a failed cancellation from hanging the test; the stricter limit of one
    // second is checked afterwards.
    while (!outcome && std::chrono::steady_clock::now() - cancelled_at < 5s)
        io.run_one_for(100ms);
    ASSERT_TRUE(outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
    EXPECT_TRUE(runtime::is_cancellation(*outcome));
}

TEST_F(VorlaTest, InterruptStopsOnlyAKnownConversationOnAnOpenConnection) {
    server.on("/api/stop", Script::json("{}"));
    // No answer has named a conversation yet, so there is nothing to stop and no request goes out.
    run(client->interrupt());
    EXPECT_TRUE(requests_to("/api/stop").empty());

    server.on("/api/chat", Script::sse({text_event("hi", "conv-1")}));
    collect(client->get_llm_response("q"));
    run(client->interrupt());
    EXPECT_EQ(requests_to("/api/stop").size(), 1u);
    // Interrupting keeps the conversation id, so a later prompt can continue the same
    // conversation.
    EXPECT_EQ(client->conversation_manager().get_conversation_id(), "conv-1");

    server.on("/api/stop", Script::text("no", 500));
    run(client->interrupt());  // the failure is swallowed
    run(client->close());      // stops, then closes
    // One stop from the first interrupt, one from the interrupt answered with 500 and one sent by
    // close() make three. The refused one must not keep close() from trying again.
    EXPECT_EQ(requests_to("/api/stop").size(), 3u);
    run(client->interrupt());  // closed: nothing is sent
    EXPECT_EQ(requests_to("/api/stop").size(), 3u);
}

TEST_F(VorlaTest, ManyCallsShareOneConnection) {
    // Without an end mark the answer is read to its very end; stopping at
    // the mark may drop the connection before the body's last bytes arrive.
    server.on("/api/chat", Script::sse({text_event("hi")}, false));
    server.on("/api/llm/provider", Script::json(R"({"result":[]})"));
    // Chat and model list alternate, so a streamed answer and a plain one both have to leave the
    // connection usable. Three rounds of two calls make the six requests expected below, all over
    // one connection.
    for (int i = 0; i < 3; ++i) {
        collect(client->get_llm_response("q"));
        run(client->get_available_models());
    }
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(server.connection_count(), 1u);
}

}  // namespace
}  // namespace tavik::vorla::testing
