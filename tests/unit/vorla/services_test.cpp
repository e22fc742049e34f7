/*
 * Drives the client's plain request calls (agents, login and user information, models, services,
 * conversations) against scripted HTTP answers, and checks both what the caller gets and which
 * requests went out. A test typically registers answers by path, runs a coroutine to its end on
 * the fixture's event loop, then reads the recorded requests back in arrival order. Tables whose
 * cases need fresh state build a server and client per case; the others replace the answer on the
 * shared server. User information, once loaded, decides whether administrator calls get past the
 * permission check.
 */
#include <functional>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "backend/vorla/exceptions.hpp"
#include "backend/vorla/services/user.hpp"
#include "fixture.hpp"
#include "log/manager.hpp"
#include "runtime/task_set.hpp"

namespace tavik::vorla::testing {
namespace {

using nlohmann::json;

json agent(int n, bool published = true) {
    return {{"appId", "app-" + std::to_string(n)},
            {"name", "Agent " + std::to_string(n)},
            {"published", published}};
}

// `totalApps` stays 19 whatever the page holds. The case that serves full pages without end still
// expects 1600 agents, so the listing must go by the entries and not by this total.
std::string app_page(const std::vector<json>& entries) {
    return json{{"result", {{"applications", entries}, {"totalApps", 19}}}}.dump();
}

// Numbers run from `from` upwards: agents(32, 3) gives app-32, app-33 and app-34. Starting each
// page at page * 16 keeps the ids of different pages apart.
std::vector<json> agents(int from, int count) {
    std::vector<json> list;
    for (int n = from; n < from + count; ++n)
        list.push_back(agent(n));
    return list;
}

TEST_F(VorlaTest, AgentListingPagesUntilAShortPage) {
    struct Case {
        const char* name;
        std::function<Script(int page)> page;
        std::size_t agents;
        std::size_t requests;
        bool fails = false;  // the listing reports a failure, not an empty list
    };
    // A full page of sixteen entries, one of them without a name. Skipping it leaves 15, and the
    // single request expected shows that paging compares the readable agents, not the raw entries,
    // with the page size.
    auto nameless = agents(1, 16);
    nameless[3].erase("name");
    // Six entries once the string is added. The unpublished one, the one with a numeric name and
    // the string drop out, which leaves three: agents 2, 4 and 5. Agent 2 has no `published`
    // field, so a missing field counts as published.
    auto mixed = agents(1, 5);
    mixed[0]["published"] = false;
    mixed[1].erase("published");
    mixed[2]["name"] = 42;  // unreadable: skipped
    mixed.push_back("not an object");
    // Pages are numbered from 1 and a full one holds 16 agents. In the first case page 1 gives 16
    // and page 2 gives 3, so the short second page ends the listing with 19 agents after 2
    // requests. The last case never serves a short page, so only the bound of 100 pages ends it,
    // with 1600 agents.
    const std::vector<Case> cases = {
        {"16 and 3",
         [](int page) { return Script::json(app_page(agents(page * 16, page == 1 ? 16 : 3))); }, 19,
         2},
        {"a skipped entry ends paging", [&](int) { return Script::json(app_page(nameless)); }, 15,
         1},
        {"unpublished and unreadable left out", [&](int) { return Script::json(app_page(mixed)); },
         3, 1},
        {"a failed later page empties all",
         [](int page) {
             // Page 1 is good and page 2 fails: the 16 agents already read are dropped and the
             // whole listing counts as failed, so a caller can't mistake a partial list for a
             // complete one.
             return page == 1 ? Script::json(app_page(agents(1, 16))) : Script::text("down", 502);
         },
         0, 2, true},
        {"not JSON", [](int) { return Script::text("<html>"); }, 0, 1, true},
        {"wrong shape is an empty last page",
         [](int) { return Script::json(R"({"result":{"applications":{}}})"); }, 0, 1},
        {"always full stops at the bound",
         [](int page) { return Script::json(app_page(agents(page * 16, 16))); }, 16 * 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavik::testing::FakeServer fake;
        fake.on("/api/app", [&](const RecordedRequest& request) {
            return c.page(std::stoi(request.query.find("page")->second));
        });
        VorlaChatClient local(io.get_executor(), fake.url(), "t", &config);
        auto found = run(local.list_agents());
        EXPECT_EQ(found.has_error(), c.fails);
        EXPECT_EQ(found ? found->size() : 0u, c.agents);
        EXPECT_EQ(fake.requests().size(), c.requests);
        // This call returns a plain list, so a failed listing shows up here as size 0. It comes
        // after the check of the request count because it may send requests of its own.
        EXPECT_EQ(run(local.get_available_agents()).size(), c.agents);
    }
}

// A listing stopped by its caller is no failed listing: the cancellation
// reaches the caller instead of an error or an empty list.
TEST_F(VorlaTest, ACancelledAgentListingReportsTheCancellation) {
    using namespace std::chrono_literals;
    // The body opens with one brace and then stalls, so the answer is never complete and the
    // listing is still waiting when the cancellation arrives.
    Script stalled;
    stalled.pieces = {{"{"}};
    stalled.ending = Script::Ending::stall;
    server.on("/api/app", stalled);
    asio::cancellation_signal cancel;
    // Filled once the coroutine has ended, with a null pointer after a normal return. An empty
    // optional therefore means that it is still running.
    std::optional<std::exception_ptr> outcome;
    bool returned = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto listing = co_await client->list_agents();
            returned = true;
        },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { outcome = e; }));
    // Gives the request time to reach the stalled answer. The coroutine must still be pending
    // afterwards, or the cancellation would have nothing to stop.
    io.run_for(300ms);
    ASSERT_FALSE(outcome);
    // A coroutine started with co_spawn reacts by default to terminal cancellation only, which
    // `all` includes.
    cancel.emit(asio::cancellation_type::all);
    // A context that ran out of work stays stopped and would return from run_for at once; restart
    // clears that state so that the completion handler can run.
    io.restart();
    io.run_for(1s);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(returned);
    EXPECT_TRUE(runtime::is_cancellation(*outcome));
}

TEST_F(VorlaTest, RefusedTokenLeadsToOneLoginAndTheNewTokenIsKept) {
    // Only the new token is accepted. The first fetch carries the fixture's `secret-token` and
    // gets 401, the login hands out `fresh-token`, and the repeated fetch succeeds: two fetches
    // around one login.
    server.on("/api/user", [](const RecordedRequest& request) {
        return request.header("Authorization") == "Bearer fresh-token"
                   ? Script::json(user_answer(true))
                   : Script::text("expired", 401);
    });
    // The code is the string "200" here, while the user endpoint's answer has the number 200; both
    // must be taken as success.
    server.on("/api/auth/login",
              Script::json(R"({"code":"200","result":{"token":"fresh-token"}})"));

    EXPECT_TRUE(run(client->ensure_user_info_loaded()));
    EXPECT_TRUE(client->is_admin());
    EXPECT_EQ(client->get_user_name(), "alice");
    EXPECT_EQ(client->get_personal_token(), "personal");

    auto logins = requests_to("/api/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].header("X-Remote-User"), local_user_name().value_or(""));
    auto fetches = requests_to("/api/user");
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[1].header("Authorization"), "Bearer fresh-token");
    EXPECT_EQ(client->http_manager().auth_token(), "fresh-token");
    // A second manager opened on the same directories knows only what was stored there, so this
    // shows that the token was saved and not just held in memory.
    auto stored =
        config::ConfigManager::open_existing(config::ConfigPaths::under(dir / "etc", dir / "home"));
    EXPECT_EQ(stored.get_corvel_key(), "fresh-token");

    // Cached: no further request.
    EXPECT_TRUE(run(client->ensure_user_info_loaded()));
    EXPECT_EQ(requests_to("/api/user").size(), 2u);
}

TEST_F(VorlaTest, UserInfoFailuresGiveNothing) {
    struct Case {
        const char* name;
        Script user;
        Script login;
        std::size_t logins;
    };
    // Only a refusal, 401 or 403, leads to a login, and to just one. A server error or an answer
    // that can't be read ends the attempt without it, so the login script of those cases is a
    // placeholder.
    const std::vector<Case> cases = {
        {"missing autoExecute: no login",
         Script::json(R"({"code":200,"result":{"userId":"u","userName":"n","isAdmin":true}})"),
         Script::json("{}"), 0},
        {"unreadable code", Script::json(R"({"code":"ok","result":{}})"), Script::json("{}"), 0},
        {"login without token", Script::text("", 403),
         Script::json(R"({"code":200,"result":{"user":"x"}})"), 1},
        {"login refused", Script::text("", 401), Script::text("no", 500), 1},
        {"server error: no login", Script::text("", 500), Script::json("{}"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavik::testing::FakeServer fake;
        fake.on("/api/user", c.user);
        fake.on("/api/auth/login", c.login);
        VorlaChatClient local(io.get_executor(), fake.url(), "old", &config);
        EXPECT_FALSE(run(local.ensure_user_info_loaded()));
        EXPECT_FALSE(local.is_admin());
        EXPECT_EQ(local.get_user_id(), std::nullopt);
        std::size_t logins = 0;
        for (const auto& request : fake.requests())
            logins += request.path == "/api/auth/login";
        EXPECT_EQ(logins, c.logins);
        // A failed attempt must not replace the token: the client keeps `old`, and the
        // configuration, shared by all cases, still has no key.
        EXPECT_EQ(local.http_manager().auth_token(), "old");
        EXPECT_EQ(config.get_corvel_key(), "");
    }
}

// The start-up check waits on the user information: a service that takes
// the request and never answers fails it at the limit, not never.
TEST_F(VorlaTest, UserInfoFromAServiceThatNeverAnswersEndsAtItsLimit) {
    Script silent;
    silent.pieces = {{"{", std::chrono::seconds(60)}};
    server.on("/api/user", silent);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(run(client->ensure_user_info_loaded()));
    auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the call waited for its limit instead of failing early for
    // another reason, with 100 ms of slack. The upper bound leaves 3 seconds for winding down.
    EXPECT_GE(took, USER_INFO_TIMEOUT - std::chrono::milliseconds(100));
    EXPECT_LT(took, USER_INFO_TIMEOUT + std::chrono::seconds(3));
}

// The personal token is a secret from the moment it arrives: a field that
// echoes it is shown without it, and the log never holds it.
TEST_F(VorlaTest, ThePersonalTokenIsRedactedFromWhatIsShown) {
    const std::string personal = "pt-7f3a9c1e5b2d4f60";
    // The name arrives in the same answer as the token it echoes, so the token has to be known to
    // the redaction before the name is handed out.
    server.on("/api/user", Script::json(nlohmann::json{{"code", 200},
                                                       {"result",
                                                        {{"userId", "u1"},
                                                         {"userName", "alice " + personal},
                                                         {"isAdmin", false},
                                                         {"autoExecute", true},
                                                         {"personalToken", personal}}}}
                                            .dump()));
    EXPECT_TRUE(run(client->ensure_user_info_loaded()));
    EXPECT_EQ(client->get_personal_token(), personal);
    EXPECT_EQ(client->get_user_name(), "alice [redacted]");
    // Asks the log's redaction directly, which shows that the token is registered there and not
    // merely cut out of the user name.
    EXPECT_EQ(log::redacted("quoted " + personal), "quoted [redacted]");
}

TEST_F(VorlaTest, AutoExecuteUpdateChangesTheCache) {
    // The POST answer is empty and a GET keeps reporting autoExecute as false. The true expected
    // after the update can therefore come only from the value that was sent.
    server.on("/api/user", [](const RecordedRequest& request) {
        return request.method == "POST" ? Script::json("{}") : Script::json(user_answer(false));
    });
    run(client->ensure_user_info_loaded());
    EXPECT_TRUE(run(client->update_user_info(true)));
    EXPECT_TRUE(client->get_auto_execute_status());
    auto posts = requests_to("/api/user");
    EXPECT_EQ(posts.back().body, R"({"autoExecute":true})");
    EXPECT_EQ(posts.back().header("Content-Type"), "application/json");
}

TEST_F(VorlaTest, AdminCallsNeedRightsAndSendNothingWithout) {
    server.on(
        "/api/llm/provider",
        Script::json(R"({"result":[{"llmId":"a","modelName":""},{"modelName":"b"},)"
                     R"({"llmId":"c","modelName":"C","llmType":["chat","x"],"maxTokens":9}]})"));
    backend::LLMConfig model;
    model.id = "m1";
    EXPECT_THROW(run(client->model_manager().create_or_update_model(model)), VorlaPermissionError);
    try {
        run(client->model_manager().delete_model("m1"));
    } catch (const VorlaPermissionError& e) {
        EXPECT_STREQ(e.what(), "需要管理员权限才能执行此操作");
    }
    EXPECT_THROW(run(client->model_manager().get_model_config("m1")), VorlaPermissionError);
    EXPECT_THROW(run(client->model_manager().update_global_setting({})), VorlaPermissionError);
    // The client has loaded no user information, so it has no administrator rights. The calls
    // above must be stopped before anything is sent, not by an answer from the service.
    EXPECT_TRUE(server.requests().empty());

    VorlaModelManager unchecked(client->http_manager(), nullptr);
    try {
        run(unchecked.delete_model("m1"));
    } catch (const VorlaPermissionError& e) {
        EXPECT_STREQ(e.what(), "未配置权限检查，无法访问管理员接口");
    }

    // Listing models needs no rights. Of three entries, the one without `llmId` is dropped; "a"
    // has an empty model name and shows its id instead; "c" keeps the known type "chat" and loses
    // the unknown "x".
    auto models = run(client->get_available_models());
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].model_name, "a");
    EXPECT_EQ(models[1].llm_type, std::vector<backend::LLMType>{backend::LLMType::CHAT});
    EXPECT_EQ(models[1].max_tokens, 9);
}

TEST_F(VorlaTest, AdminCallsReportServiceFailures) {
    server.on("/api/user", Script::json(user_answer(true)));
    server.on("/api/llm", Script::text("broken", 500));
    server.on("/api/llm/setting", Script::json("{}"));
    server.on("/api/llm/config", Script::text("unknown", 404));
    // Makes the client an administrator. Without this the calls below would end at the permission
    // check and never meet the scripted failures.
    run(client->ensure_user_info_loaded());

    try {
        run(client->model_manager().delete_model("m1"));
        ADD_FAILURE() << "no error";
    } catch (const VorlaAPIError& e) {
        EXPECT_EQ(e.status_code(), 500);
        EXPECT_EQ(e.message(), "删除大模型失败: HTTP 500");
    }
    EXPECT_EQ(requests_to("/api/llm").back().query.find("llmId")->second, "m1");
    EXPECT_TRUE(run(client->model_manager().update_global_setting({})));
    EXPECT_EQ(requests_to("/api/llm/setting").back().body, "{}");
    // A 404 here means that there is no such configuration and gives an empty optional, whereas
    // the 500 for the deletion is thrown as an error.
    EXPECT_EQ(run(client->model_manager().get_model_config("m1")), std::nullopt);
}

TEST_F(VorlaTest, ModelListFailuresGiveAnEmptyList) {
    // In turn: `result` is an object instead of a list, the body is no JSON, and the only entry
    // has a numeric id. Each registration replaces the previous answer for the path.
    for (const char* body : {R"({"result":{}})", "not json", R"({"result":[{"llmId":5}]})"}) {
        SCOPED_TRACE(body);
        server.on("/api/llm/provider", Script::json(body));
        EXPECT_TRUE(run(client->get_available_models()).empty());
    }
}

// One unreadable entry costs only itself: the rest stay listed, in order,
// and the count of what was left out comes along.
TEST_F(VorlaTest, ModelListKeepsTheReadableEntriesAndCountsTheOthers) {
    // Seven entries, of which "a" and "d" survive. The five skipped are the numeric id, the text
    // in `maxTokens`, the bare string, the entry without an id, and "c", whose `llmType` is a
    // string instead of a list.
    server.on("/api/llm/provider",
              Script::json(R"({"result":[{"llmId":"a"},{"llmId":5},)"
                           R"({"llmId":"b","maxTokens":"many"},"text",{"modelName":"no id"},)"
                           R"({"llmId":"c","llmType":"chat"},{"llmId":"d","llmType":["chat"]}]})"));
    auto listing = run(client->model_manager().list_models());
    std::vector<std::string> ids;
    for (const auto& model : listing.models)
        ids.push_back(model.llm_id.value_or(""));
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(listing.skipped, 5u);
    EXPECT_EQ(run(client->get_available_models()).size(), 2u);
}

json service(const std::string& id, bool active, const std::string& status) {
    return {{"mcpserviceId", id}, {"name", id}, {"isActive", active}, {"status", status}};
}

TEST_F(VorlaTest, ActivatesOnlyInactiveReadyServicesInOrder) {
    // Of the four services, "on" is already active and "off" is still installing, so only "r1" and
    // "r/2" are posted, in listing order. The refusal of "r/2" reaches the caller with its own
    // status and body, although "r1" went through before it.
    server.on("/api/mcp",
              Script::json(
                  json{{"result",
                        {{"services",
                          {service("on", true, "ready"), service("r1", false, "ready"),
                           service("off", false, "installing"), service("r/2", false, "ready")}}}}}
                      .dump()));
    server.on("/api/mcp/r1", Script::json(R"({"result":{"serviceId":"inst-1"}})"));
    // The id travels as one encoded segment; the fake sees it decoded.
    server.on("/api/mcp/r/2", Script::text("nope", 409));
    try {
        run(client->activate_all_mcp_services());
        ADD_FAILURE() << "no error";
    } catch (const VorlaAPIError& e) {
        EXPECT_EQ(e.status_code(), 409);
        EXPECT_EQ(e.message(), "nope");
    }
    std::vector<std::string> posted;
    for (const auto& request : server.requests()) {
        if (request.method == "POST")
            posted.push_back(request.path + " " + request.body);
    }
    EXPECT_EQ(posted, (std::vector<std::string>{R"(/api/mcp/r1 {"active":true,"mcpEnv":{}})",
                                                R"(/api/mcp/r/2 {"active":true,"mcpEnv":{}})"}));
    auto listing = requests_to("/api/mcp");
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].query.find("keyword")->second, "");
}

TEST_F(VorlaTest, ServiceListingFailuresAreApiErrors) {
    struct Case {
        Script answer;
        int status;
        std::string message_start;
    };
    // A refusal by the service keeps its HTTP status and body text. An answer that arrives but
    // can't be read, as no JSON or with a field of the wrong type, is reported as 500 with a fixed
    // prefix.
    const std::vector<Case> cases = {
        {Script::text("denied", 403), 403, "denied"},
        {Script::text("<html>"), 500, "Data parsing error: "},
        {Script::json(R"({"result":{"services":[{"isActive":"yes"}]}})"), 500,
         "Data parsing error: "},
    };
    for (const auto& c : cases) {
        server.on("/api/mcp", c.answer);
        try {
            run(client->mcp_manager().get_mcp_services());
            ADD_FAILURE() << "no error";
        } catch (const VorlaAPIError& e) {
            EXPECT_EQ(e.status_code(), c.status);
            // rfind with position 0 can match only at the start, so this tests the prefix and
            // leaves the parser's own wording open.
            EXPECT_EQ(e.message().rfind(c.message_start, 0), 0u) << e.message();
        }
    }
}

TEST_F(VorlaTest, ConversationCatalogue) {
    server.on("/api/conversation", [](const RecordedRequest& request) {
        if (request.method == "POST")
            return Script::json(R"({"result":{"conversationId":"new-1"}})");
        return Script::json(
            R"({"result":{"conversations":[{"conversationId":"old","createdTime":"2024-01-01"},)"
            R"({"conversationId":"partial"},{"conversationId":"new","createdTime":"2024-05-01"},)"
            R"({"conversationId":"twin","createdTime":"2024-01-01"}]}})");
    });
    server.on("/api/record/c1", Script::json(R"({"result":{"records":[]}})"));
    server.on("/api/record/c2", Script::json(R"({"result":{}})"));
    auto& conversations = client->conversation_manager();

    EXPECT_EQ(run(conversations.create_conversation("m")), "new-1");
    EXPECT_EQ(requests_to("/api/conversation")[0].query.find("llm_id")->second, "m");
    // Newest first by creation time. "old" and "twin" share a date and keep the order in which the
    // service sent them; "partial" has no creation time and is left out.
    EXPECT_EQ(run(conversations.get_conversation_list()),
              (std::vector<std::string>{"new", "old", "twin"}));
    EXPECT_TRUE(run(conversations.is_conversation_empty("c1")));
    // An empty record list means an empty conversation, but a missing one is an error: reading it
    // as empty would hide a malformed answer.
    try {
        run(conversations.is_conversation_empty("c2"));
        ADD_FAILURE() << "no error";
    } catch (const VorlaAPIError& e) {
        EXPECT_EQ(e.status_code(), 500);
        EXPECT_EQ(e.message(), "Missing records in response");
    }
}

TEST_F(VorlaTest, ConversationIdChangesOnlyForANewNonEmptyId) {
    auto& conversations = client->conversation_manager();
    EXPECT_EQ(conversations.get_conversation_id(), "");
    conversations.set_conversation_id("a");
    // Setting an empty id is ignored, so an answer that carries no id can't wipe the current one;
    // reset_conversation() is what clears it.
    conversations.set_conversation_id("");
    EXPECT_EQ(conversations.get_conversation_id(), "a");
    client->reset_conversation();
    EXPECT_EQ(conversations.get_conversation_id(), "");
}

}  // namespace
}  // namespace tavik::vorla::testing
