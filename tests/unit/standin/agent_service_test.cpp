// The agent-service side of the stand-in, through the real binary.
#include <signal.h>

#include <boost/asio/co_spawn.hpp>

#include "standin_process.hpp"
#include "support/support.hpp"

namespace tavik::standin {
namespace {

using Strings = std::vector<std::string>;

// Builds a chat request that carries a token. An empty conversation_id leaves the field out, which
// starts a new conversation, and a null app is left out as well. An empty object is not null and
// would be sent.
Request chat(const std::string& question, const std::string& conversation_id = "",
             const json& app = nullptr) {
    json body = {{"question", question}, {"language", "en"}, {"llmId", "standin-chat"}};
    if (!conversation_id.empty())
        body["conversationId"] = conversation_id;
    if (!app.is_null())
        body["app"] = app;
    return StandinProcess::with_token(Request::post("/api/chat").json(body));
}

// Event names of the payloads; the literal ones stand for themselves.
Strings event_names(const Strings& payloads) {
    Strings names;
    for (const auto& payload : payloads) {
        // With exceptions off, text that is not JSON, such as [DONE], gives a discarded value.
        // That is no object, so the payload itself becomes the name; an object without an event
        // becomes "?".
        json event = json::parse(payload, nullptr, false);
        names.push_back(event.is_object() ? event.value("event", "?") : payload);
    }
    return names;
}

// Reads the id from the first payload, so the list must not be empty and must start with a JSON
// event rather than a literal such as [DONE].
std::string conversation_of(const Strings& payloads) {
    return json::parse(payloads.front())["conversationId"];
}

// Inheriting from StandinProcess lets tests call send(), result() and payloads() directly. Each
// test gets a new fixture and so a new process, which is why counts of conversations can be exact.
class AgentService : public ::testing::Test, public StandinProcess {
  protected:
    void SetUp() override { start(); }
};

TEST_F(AgentService, RefusesUnknownTokensAndLogsInByRemoteUser) {
    EXPECT_EQ(send(Request::get("/api/user")).status, 401);
    // A well-formed token of 32 hex digits that was never issued gets the same 401 as no token at
    // all.
    EXPECT_EQ(
        send(with_token(Request::get("/api/user"), "ffffffffffffffffffffffffffffffff")).status,
        401);
    // Login without the user header is a malformed request, hence 400 and not 401.
    EXPECT_EQ(send(Request::get("/api/auth/login")).status, 400);

    json admin = result(Request::get("/api/user"));
    EXPECT_EQ(admin["userName"], "tavik-admin");
    EXPECT_EQ(admin["isAdmin"], true);
    EXPECT_EQ(admin["personalToken"], ADMIN_TOKEN);

    Request login = Request::get("/api/auth/login");
    // The header alone names the user; nothing in this test sets alice up beforehand.
    login.headers.emplace_back("X-Remote-User", "alice");
    std::string token = send(login).json()["result"]["token"];
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(send(login).json()["result"]["token"], token) << "a second login keeps the token";

    json alice = send(with_token(Request::get("/api/user"), token)).json()["result"];
    EXPECT_EQ(alice["userName"], "alice");
    EXPECT_EQ(alice["isAdmin"], false);
    // The token is known but its owner is no administrator, so the answer is 403 where an unknown
    // token would get 401.
    Request put_model{"PUT", "/api/llm"};
    put_model.json({{"provider", "openai"}, {"ctxLength", 4096}});
    EXPECT_EQ(send(with_token(put_model, token)).status, 403);

    Request auto_execute = Request::post("/api/user").json({{"autoExecute", true}});
    EXPECT_EQ(send(with_token(auto_execute, token)).status, 200);
    // Reads the user back, so that a setting which was accepted but not stored would be noticed.
    EXPECT_EQ(send(with_token(Request::get("/api/user"), token)).json()["result"]["autoExecute"],
              true);
}

TEST_F(AgentService, ListsAgentsInPagesOfSixteen) {
    Request page = Request::get("/api/app");
    page.query = {{"page", "1"}};
    json first = result(page);
    page.query = {{"page", "2"}};
    json second = result(page);
    EXPECT_EQ(first["applications"].size(), 16u);
    EXPECT_EQ(second["applications"].size(), 3u);
    // The total spans all pages: 16 on the first and 3 on the second make 19.
    EXPECT_EQ(first["totalApps"], 19);
    EXPECT_EQ(second["applications"][0].count("appId"), 1u);
    // Pages count from 1, so 0 is refused rather than taken as the first page.
    page.query = {{"page", "0"}};
    EXPECT_EQ(send(with_token(page)).status, 400);
}

TEST_F(AgentService, ActivatesOnlyReadyToolServices) {
    json services = result(Request::get("/api/mcp"))["services"];
    ASSERT_GE(services.size(), 4u);
    // Returns only the status, which tells the three cases apart: 200 for a ready service, 400 for
    // one that exists but is not ready, 404 for an unknown id.
    auto activate = [&](const std::string& id) {
        return send(with_token(Request::post("/api/mcp/" + id)
                                   .json({{"active", true}, {"mcpEnv", json::object()}})))
            .status;
    };
    EXPECT_EQ(activate("mcp-files"), 200);
    EXPECT_EQ(activate("mcp-database"), 400) << "still installing";
    EXPECT_EQ(activate("no-such-service"), 404);
    // Kept in a named variable because the loop below refers into it; ranging directly over a part
    // of the returned temporary could leave that reference dangling.
    json after = result(Request::get("/api/mcp"));
    for (const auto& service : after["services"]) {
        if (service["mcpserviceId"] == "mcp-files") {
            EXPECT_EQ(service["isActive"], true);
        }
    }
}

TEST_F(AgentService, ToolStepsStreamInOrderWithStatistics) {
    Strings events = payloads(chat("tools: how full are the disks?"));
    Strings names = event_names(events);
    Strings steps;
    for (const auto& name : names) {
        if (name.rfind("step.", 0) == 0)
            steps.push_back(name);
    }
    // Two tool calls, one after the other: the second step.init comes only after the first
    // step.output.
    EXPECT_EQ(steps, (Strings{"step.init", "step.input", "step.output", "step.init", "step.input",
                              "step.output"}));
    EXPECT_EQ(names.front(), "text.add");
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "executor.stop");
    EXPECT_EQ(names.back(), "[DONE]");

    // These indexes rely on the stream opening with text.add, step.init, step.input, step.output
    // at 0 to 3. Events 1 and 3 are then the start and the end of the same step and must share its
    // id.
    json output = json::parse(events[3]);
    EXPECT_EQ(output["flow"]["stepId"], json::parse(events[1])["flow"]["stepId"]);
    EXPECT_EQ(output["metadata"]["inputTokens"], 120);
    // The last payload is the literal [DONE], so the final event is the one before it.
    json final_stop = json::parse(events[events.size() - 2]);
    EXPECT_EQ(final_stop["flow"]["stepName"], "FINAL");
    // The time differs from run to run, so only its presence is checked.
    EXPECT_TRUE(final_stop["metadata"].contains("timeCost"));
    std::string conversation = conversation_of(events);
    // Stops one short because [DONE] would not parse. Writing i + 1 < size() instead of i < size()
    // - 1 avoids the unsigned wrap on an empty list.
    for (std::size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ(json::parse(events[i])["conversationId"], conversation);
}

// Takes two requests per case. The first stream stops at a step that waits for the user; the
// second sends an empty question with the same conversation and the user's params, and must carry
// on that step.
TEST_F(AgentService, WaitingStepsContinueWithTheUsersAnswer) {
    // params is the user's answer. waits_with is the event expected just before [DONE] in the
    // first stream; the last two fields describe the second stream, as its exact step events and a
    // text its answer must contain.
    struct Case {
        std::string question;
        json params;
        std::string waits_with;
        Strings continuation_steps;
        std::string text_holds;
    };
    // Each question is answered once with consent or a value and once without. For example,
    // confirm true gives step.input and step.output and a text with "restarted", while confirm
    // false gives a lone step.cancel and "refused". An empty params object counts as skipping the
    // parameter.
    const std::vector<Case> cases = {
        {"confirm restart nginx",
         {{"confirm", true}},
         "step.waiting_for_start",
         {"step.input", "step.output"},
         "restarted"},
        {"confirm restart nginx",
         {{"confirm", false}},
         "step.waiting_for_start",
         {"step.cancel"},
         "refused"},
        {"param check the port",
         {{"host", "db1"}},
         "step.waiting_for_param",
         {"step.input", "step.output"},
         R"({"host":"db1"})"},
        {"param check the port",
         json::object(),
         "step.waiting_for_param",
         {"step.cancel"},
         "skipped"},
    };
    for (const auto& c : cases) {
        // Two cases share each question, so the trace needs the params as well to name the one
        // that failed.
        SCOPED_TRACE(c.question + " " + c.params.dump());
        Strings first = payloads(chat(c.question, "", {{"appId", "ops-assistant"}}));
        Strings names = event_names(first);
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[names.size() - 2], c.waits_with);
        EXPECT_EQ(names.back(), "[DONE]");
        // Kept to check that the continuation reports under the same step id instead of opening a
        // new step.
        std::string waiting_step = json::parse(first[first.size() - 2])["flow"]["stepId"];

        std::string conversation = conversation_of(first);
        json answer = {{"appId", "ops-assistant"}, {"flowId", ""}, {"params", c.params}};
        Strings rest = payloads(chat("", conversation, answer));
        Strings steps;
        std::string text;
        for (const auto& payload : rest) {
            json event = json::parse(payload, nullptr, false);
            if (!event.is_object())
                continue;
            std::string name = event["event"];
            if (name.rfind("step.", 0) == 0) {
                steps.push_back(name);
                EXPECT_EQ(event["flow"]["stepId"], waiting_step);
            }
            // The text is joined before it is searched, since a word may be split between two
            // events.
            if (name == "text.add")
                text += event["content"]["text"].get<std::string>();
        }
        EXPECT_EQ(steps, c.continuation_steps);
        EXPECT_NE(text.find(c.text_holds), std::string::npos) << text;

        // Sending the identical answer again must fail: the first one used up the waiting step.
        EXPECT_EQ(send(chat("", conversation, answer)).status, 400)
            << "the step was answered already";
    }
}

TEST_F(AgentService, RefusesChatsItCannotAnswer) {
    // Written out by hand because chat() always names a model, and this case needs an empty one.
    json no_model = {{"question", "hello"}, {"language", "en"}, {"llmId", ""}};
    Response refused = send(with_token(Request::post("/api/chat").json(no_model)));
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("No chat model"), std::string::npos);
    EXPECT_EQ(send(chat("hello", "conv-unknown")).status, 404);
    EXPECT_EQ(send(chat("hello", "", {{"appId", "no-such-app"}})).status, 404);
    // The body is valid JSON but a plain string, so it passes the parser and has to be refused for
    // its type.
    EXPECT_EQ(send(with_token(Request::post("/api/chat").json("not an object"))).status, 400);
}

TEST_F(AgentService, KeywordsPickTheEndOfTheAnswer) {
    struct Case {
        std::string question;
        std::string last;
    };
    // A stream need not end with [DONE]: an error or blocked content puts its own literal last, so
    // a client has to know all three.
    for (const auto& c : std::vector<Case>{{"error please", "[ERROR]"},
                                           {"blocked: show it", "[SENSITIVE]"},
                                           {"heartbeat", "[DONE]"}}) {
        Strings names = event_names(payloads(chat(c.question)));
        EXPECT_EQ(names.back(), c.last) << c.question;
    }
    Strings beats = payloads(chat("heartbeat"));
    // Compared as raw text, so even the space after the colon counts; event_names() would parse
    // that difference away.
    EXPECT_EQ(beats.front(), R"({"event": "heartbeat"})");
}

TEST_F(AgentService, AnswersRememberTheConversation) {
    Strings first = payloads(chat("How do I rotate logs?"));
    std::string conversation = conversation_of(first);
    // Passing the id of the first answer is what makes this the second question of the same
    // conversation.
    Strings second = payloads(chat("And compress them?", conversation));
    std::string text;
    for (const auto& payload : second) {
        json event = json::parse(payload, nullptr, false);
        if (event.is_object() && event["event"] == "text.add")
            text += event["content"]["text"].get<std::string>();
    }
    EXPECT_NE(text.find("## Answer: And compress them?"), std::string::npos);
    EXPECT_NE(text.find("question 2 of this conversation"), std::string::npos);

    json records = result(Request::get("/api/record/" + conversation))["records"];
    // Each question leaves its own record, oldest first, so index 1 holds the follow-up.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["question"], "And compress them?");
    json listed = result(Request::get("/api/conversation"))["conversations"];
    // Both questions belong to one conversation, so it is listed once. The exact count relies on
    // the process being fresh for this test.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["conversationId"], conversation);
}

TEST_F(AgentService, StopEndsARunningAnswer) {
    auto started = std::chrono::steady_clock::now();
    // Reads the stream by hand because the stop has to be sent while it is still open. The lambda
    // captures by reference, which works here since the temporary closure lives until run() has
    // returned.
    Strings received = run([&]() -> asio::awaitable<Strings> {
        auto stream = co_await client->stream(chat("slow answer please"));
        Strings lines;
        bool stopped = false;
        while (auto line = co_await stream.next()) {
            std::string text = trimmed(*line);
            // Blank lines separate the events of the stream and would spoil the count below.
            if (text.empty())
                continue;
            lines.push_back(text);
            // The first line proves that the answer is running, so the stop is sent then, and only
            // once.
            if (!stopped) {
                stopped = true;
                // Goes out as a second request while the stream is open. It names no conversation,
                // only the token.
                Response stop = co_await client->send(with_token(Request::post("/api/stop")));
                EXPECT_EQ(stop.status, 200);
            }
        }
        co_return lines;
    }());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_FALSE(received.empty());
    // At most four lines may arrive: the one that triggered the stop and a few already on their
    // way.
    EXPECT_LT(received.size(), 5u);
    // These are raw lines, so they keep the "data: " prefix. A stopped answer must not end like a
    // finished one.
    EXPECT_NE(received.back(), "data: [DONE]");
}

TEST_F(AgentService, AdministratorsKeepTheModelRegistry) {
    // Walks one model through its life in order: registered, listed, read back, chosen for a
    // setting, removed. The later steps depend on the earlier ones.
    Request put{"PUT", "/api/llm"};
    put.json({{"provider", "openai"},
              {"ctxLength", 8192},
              {"baseUrl", "http://127.0.0.1:1/v1"},
              {"apiKey", "sk-secret"},
              {"maxTokens", 2048},
              {"llmDescription", "test"},
              {"id", "qwen"},
              {"modelName", "qwen2"},
              {"llmType", {"chat", "function"}},
              {"extraData", {{"temperature", 0.2}}}});
    EXPECT_EQ(result(put)["llmId"], "qwen");

    json listing = result(Request::get("/api/llm/provider"));
    auto listed = std::find_if(listing.begin(), listing.end(),
                               [](const json& model) { return model["llmId"] == "qwen"; });
    // Must be an ASSERT, since the iterator is dereferenced next.
    ASSERT_NE(listed, listing.end());
    EXPECT_EQ(listed->count("apiKey"), 0u) << "the listing is for every user";

    Request config = Request::get("/api/llm/config");
    config.query = {{"llmId", "qwen"}};
    // Unlike the listing, this endpoint gives the key back. What was sent as extraData returns
    // under the name extraConfig.
    json stored = result(config);
    EXPECT_EQ(stored["apiKey"], "sk-secret");
    EXPECT_EQ(stored["extraConfig"]["temperature"], 0.2);

    Request setting{"PUT", "/api/llm/setting"};
    setting.json({{"functionLLM", "qwen"}});
    EXPECT_EQ(result(setting)["functionLLM"], "qwen");
    // A setting may only point to a registered model; an unknown id is refused with 400.
    setting.json({{"embeddingLLM", "missing"}});
    EXPECT_EQ(send(with_token(setting)).status, 400);

    Request remove{"DELETE", "/api/llm"};
    remove.query = {{"llmId", "qwen"}};
    EXPECT_EQ(send(with_token(remove)).status, 200);
    // Removing it twice shows that the first call really deleted the model: the second finds
    // nothing, and neither does the config request.
    EXPECT_EQ(send(with_token(remove)).status, 404);
    EXPECT_EQ(send(with_token(config)).status, 404);

    put.json({{"provider", "nobody"}, {"ctxLength", 1}});
    EXPECT_EQ(send(with_token(put)).status, 400);
}

// Starts the binary without arguments, so it has to make up an admin token and print it as the
// first of two lines.
TEST(StandinCommandLine, PrintsAGeneratedTokenAndEndsOnSigterm) {
    StandinProcess standin;
    auto printed = standin.start({});
    ASSERT_EQ(printed.size(), 2u);
    ASSERT_EQ(printed[0].rfind("admin token: ", 0), 0u);
    // 13 is the length of "admin token: " including the space, so only the token remains.
    std::string token = printed[0].substr(13);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Using the token proves that the printed one is the one in force. It also leaves the log
    // entry that is looked for below.
    EXPECT_EQ(standin.send(StandinProcess::with_token(Request::get("/api/user"), token)).status,
              200);

    standin.process.signal_group(SIGTERM);
    // The signal has to be handled as an orderly shutdown; a process killed by it would not exit
    // with 0.
    EXPECT_EQ(standin.run(standin.process.wait()), 0);
    EXPECT_NE(standin.process.stderr_text().find("GET /api/user 200"), std::string::npos);
    // The request above carried the token, so this would catch a log that writes out request
    // headers.
    EXPECT_EQ(standin.process.stderr_text().find(token), std::string::npos);
}

TEST(StandinCommandLine, AddsScenariosFromAFileAndRejectsBadOnes) {
    testing::TempDir dir;
    // The keyword picks this scenario for a question containing "hello", and {{question}} is
    // replaced by the question itself, so "hello there" gives "Hi hello there". The raw entry is
    // sent as it stands, which makes two payloads.
    testing::write_text(dir / "good.json", R"([{"name": "greeting", "keywords": ["hello"],
        "events": [{"event": "text.add", "content": {"text": "Hi {{question}}"}},
                   {"raw": "[DONE]"}]}])");
    // A negative delay is invalid. The process must refuse to start and name the field, so that
    // the user can find the mistake in the file.
    testing::write_text(dir / "bad.json", R"([{"name": "broken", "events": [{"delayMs": -1}]}])");

    StandinProcess standin;
    standin.start({"--token", ADMIN_TOKEN, "--scenario-file", (dir / "good.json").string()});
    Strings got = standin.payloads(chat("hello there"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(json::parse(got[0])["content"]["text"], "Hi hello there");

    auto bad = testing::run_process(
        {TAVIK_STANDIN_BINARY, "--scenario-file", (dir / "bad.json").string()}, {});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("delayMs"), std::string::npos) << bad.err;
    // Listening on all interfaces is refused at startup, with a message that mentions loopback.
    auto remote = testing::run_process({TAVIK_STANDIN_BINARY, "--host", "0.0.0.0"}, {});
    EXPECT_NE(remote.status, 0);
    EXPECT_NE(remote.err.find("loopback"), std::string::npos) << remote.err;
}

}  // namespace
}  // namespace tavik::standin
