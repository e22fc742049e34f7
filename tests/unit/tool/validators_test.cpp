/*
 * Runs the model, embedding and connection checks against local fake HTTP servers and compares
 * what they return with what reached the server. A test scripts the fake's answers first, drives
 * the awaitable check to its end with run(), then reads the recorded requests; that record shows
 * which steps were taken and in what order. Expected messages are mostly built through the same
 * _() lookup the texts are translated with, so they do not depend on one language. Time-outs, the
 * token format and the switches for certificate checking are covered at the end.
 */
#include "tool/validators.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../runtime/loop_fixture.hpp"
#include "config/ssl_verification.hpp"
#include "fakes/openai_fake.hpp"
#include "i18n/manager.hpp"

namespace tavik::tool {
namespace {

using runtime::LoopTest;
using testing::FakeServer;
using ::testing::HasSubstr;
using testing::OpenAIFake;
using testing::ProbeBehaviour;
using testing::Script;
using Json = nlohmann::json;

// GoogleTest builds a new fixture for each test, so validator and fake start fresh. Tests that
// walk through several server behaviours create their own OpenAIFake per case, because recorded
// requests would otherwise add up across cases.
class ValidatorTest : public LoopTest {
  protected:
    // Both options stay unset by default, which lets a test see the token limits the validator
    // chooses itself and that no temperature is sent.
    LLMValidationResult check_llm(std::optional<int> max_tokens = std::nullopt,
                                  std::optional<double> temperature = std::nullopt) {
        return run(validator.validate_llm_config(fake.base_url(), "sk-test", "fake-chat",
                                                 std::chrono::seconds(5), max_tokens, temperature));
    }

    APIValidator validator;
    OpenAIFake fake;
};

// The request count proves the order: one basic chat plus one request per probe tried. With
// ignoring_first(2) the first two probes get no usable answer and the third passes, so 1 + 3 = 4
// requests end in "json_mode".
TEST_F(ValidatorTest, ProbesRunInOrderAndTheFirstThatPassesNamesTheToolCalling) {
    struct Case {
        ProbeBehaviour model;
        std::string label;
        std::size_t requests;  // basic chat plus the probes tried
    };
    // The last two cases both reach the fifth probe, 1 + 5 = 6 requests. The one refusing
    // guided_json would have ended at "vllm" after 5 if the fake had accepted the field; the 400
    // counts as a request but not as a failure of the check.
    std::vector<Case> cases = {
        {ProbeBehaviour::tool_calling(), "function_call", 2},
        {ProbeBehaviour::ignoring_first(1), "structured_output", 3},
        {ProbeBehaviour::ignoring_first(2), "json_mode", 4},
        {ProbeBehaviour::ignoring_first(3), "vllm", 5},
        {ProbeBehaviour::function_call_text_only(), "ollama", 6},
        // A server that does not know the extra field says so and the check goes on.
        {ProbeBehaviour::ignoring_first(3).refuse_guided_json(400, "guided_json is not supported"),
         "ollama", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + " after " + std::to_string(c.requests) + " requests");
        OpenAIFake model;
        model.set_probe_behaviour(c.model);
        auto result = run(validator.validate_llm_config(model.base_url(), "", "fake-chat"));
        EXPECT_TRUE(result.valid) << result.message;
        // The lines below dereference info, so an empty optional has to end the test here.
        ASSERT_TRUE(result.info);
        EXPECT_TRUE(result.info->supports_function_call);
        EXPECT_EQ(result.info->detected_function_call_type, c.label);
        EXPECT_EQ(result.message, _("LLM 配置验证成功 - 支持工具调用，类型: {func_type}",
                                    {{"func_type", c.label}}));
        EXPECT_EQ(model.chat_requests().size(), c.requests);
    }
}

// Tool calling is optional. When no probe passes, the result stays valid and info is still filled,
// with the type "none". As nothing cuts the sequence short, the recorded bodies show the basic
// chat and all five probes.
TEST_F(ValidatorTest, AModelThatPassesNoProbeIsValidWithoutToolCalling) {
    fake.set_probe_behaviour(ProbeBehaviour::none());
    auto result = check_llm();
    EXPECT_TRUE(result.valid);
    EXPECT_EQ(result.message, _("LLM 配置验证成功 - 不支持工具调用"));
    ASSERT_TRUE(result.info);
    EXPECT_FALSE(result.info->supports_function_call);
    EXPECT_EQ(result.info->detected_function_call_type, "none");

    auto bodies = fake.chat_requests();
    // Guards the fixed indexes up to bodies[5] used below.
    ASSERT_EQ(bodies.size(), 6u);
    EXPECT_EQ(bodies[0]["messages"],
              (Json::array({{{"role", "user"}, {"content", "请回复'测试成功'"}}})));
    std::vector<int> limits;
    for (const auto& body : bodies) {
        EXPECT_EQ(body["model"], "fake-chat");
        EXPECT_FALSE(body.contains("temperature"));
        EXPECT_FALSE(body.contains("stream"));
        limits.push_back(body["max_tokens"]);
    }
    // Without a caller's limit the basic chat asks for 10 tokens, the first four probes for 50 and
    // the last one for 100.
    EXPECT_EQ(limits, (std::vector<int>{10, 50, 50, 50, 50, 100}));
    // Index 0 is the basic chat, so bodies[1] to bodies[5] are the probes in the order
    // function_call, structured_output, json_mode, vllm and ollama. Each is recognised by the part
    // of the request that sets it apart.
    EXPECT_EQ(bodies[1]["tool_choice"], "auto");
    EXPECT_EQ(bodies[1]["tools"][0]["function"]["name"], "get_current_time");
    EXPECT_EQ(bodies[2]["response_format"]["type"], "json_schema");
    EXPECT_EQ(bodies[2]["response_format"]["json_schema"]["strict"], true);
    EXPECT_EQ(bodies[3]["messages"][0]["role"], "system");
    EXPECT_EQ(bodies[3]["response_format"]["type"], "json_object");
    EXPECT_EQ(bodies[4]["guided_json"]["required"], Json::array({"status"}));
    // The last probe describes the call format in the prompt itself. The line breaks belong to the
    // searched text: the call must stand on its own line with an empty line after it.
    EXPECT_THAT(bodies[5]["messages"][0]["content"].get<std::string>(),
                HasSubstr("\nFUNCTION_CALL: get_current_time()\n\n"));
    EXPECT_EQ(fake.requests_to("/v1/chat/completions").at(0).header("Authorization"),
              "Bearer sk-test");
}

// With no probe passing, the loop sees the basic chat and the probes alike, so 7 must replace the
// limits of 10, 50 and 100. The value 0.5 is exact in binary, which makes the plain comparison of
// doubles sound.
TEST_F(ValidatorTest, CallerSettingsReachEveryRequest) {
    fake.set_probe_behaviour(ProbeBehaviour::none());
    check_llm(7, 0.5);
    for (const auto& body : fake.chat_requests()) {
        EXPECT_EQ(body["max_tokens"], 7);
        EXPECT_EQ(body["temperature"], 0.5);
    }
}

// A failed basic chat gives a fixed message, with the server's reason in details where that is
// checked. An error during a probe is reported differently: its text becomes part of the message.
TEST_F(ValidatorTest, FailuresEndTheCheckWithTheirMessage) {
    {
        SCOPED_TRACE("basic chat refused");
        OpenAIFake model;
        model.refuse_chat(401, "Incorrect API key provided");
        auto result = run(validator.validate_llm_config(model.base_url(), "bad", "m"));
        EXPECT_FALSE(result.valid);
        EXPECT_EQ(result.message, _("基本对话测试失败"));
        EXPECT_THAT(result.details, HasSubstr("Incorrect API key provided"));
        EXPECT_FALSE(result.info);
    }
    {
        SCOPED_TRACE("no choices");
        OpenAIFake model;
        // An answer that arrives but holds no choices has its own message, apart from a refused or
        // failed request.
        model.answer_without_choices();
        auto result = run(validator.validate_llm_config(model.base_url(), "", "m"));
        EXPECT_FALSE(result.valid);
        EXPECT_EQ(result.message, _("对话响应为空"));
    }
    {
        SCOPED_TRACE("endpoint unreachable");
        auto result = run(validator.validate_llm_config(testing::unused_loopback_url(), "", "m"));
        EXPECT_FALSE(result.valid);
        EXPECT_EQ(result.message, _("基本对话测试失败"));
    }
    {
        SCOPED_TRACE("guided JSON fails for another reason");
        OpenAIFake model;
        // Three probes are ignored and the fourth gets a 500. Unlike the 400 that names the
        // unsupported field, this ends the check: 1 + 4 = 5 requests, and the fifth probe is not
        // sent.
        model.set_probe_behaviour(
            ProbeBehaviour::ignoring_first(3).refuse_guided_json(500, "engine crashed"));
        auto result = run(validator.validate_llm_config(model.base_url(), "", "m"));
        EXPECT_FALSE(result.valid);
        EXPECT_THAT(result.message, HasSubstr("engine crashed"));
        // Filling the placeholder with an empty string leaves the fixed part of the translated
        // text. This works as a substring because the placeholder stands at the end.
        EXPECT_THAT(result.message, HasSubstr(_("LLM 配置验证失败: {error}", {{"error", ""}})));
        EXPECT_FALSE(result.info);
        EXPECT_EQ(model.chat_requests().size(), 5u) << "the check went on after the failure";
    }
}

TEST_F(ValidatorTest, EmbeddingsAreProvenInEitherStyle) {
    {
        SCOPED_TRACE("OpenAI style");
        OpenAIFake model;
        // Both styles are served with different sizes, so dimension 8 tells which one answered.
        // The empty list for /v1/embed shows that the first success ends the check.
        model.serve_embeddings(8);
        model.serve_embed(4);
        auto result = run(validator.validate_embedding_config(model.base_url(), "k", "emb"));
        EXPECT_TRUE(result.valid);
        ASSERT_TRUE(result.info);
        EXPECT_EQ(result.info->type, "openai");
        EXPECT_EQ(result.info->dimension, 8u);
        EXPECT_EQ(result.message,
                  _("OpenAI Embedding 配置验证成功 - 维度: {dimension}", {{"dimension", 8}}));
        auto body = Json::parse(model.requests_to("/v1/embeddings").at(0).body);
        // Comparing the whole object also catches additional keys, which checks of single fields
        // would miss.
        EXPECT_EQ(body, (Json{{"input", "这是一个测试文本"}, {"model", "emb"}}));
        EXPECT_TRUE(model.requests_to("/v1/embed").empty());
    }
    {
        SCOPED_TRACE("/embed style, endpoint with a trailing slash");
        OpenAIFake model;
        model.serve_embed(1024);
        // The extra slash must not end up doubled in the path; the request is looked up under
        // /v1/embed below.
        auto result = run(validator.validate_embedding_config(model.base_url() + "/", "k", "emb"));
        EXPECT_TRUE(result.valid);
        ASSERT_TRUE(result.info);
        EXPECT_EQ(result.info->type, "mindie");
        EXPECT_EQ(result.info->dimension, 1024u);
        EXPECT_EQ(result.info->sample_embedding_length, 1024u);
        auto request = model.requests_to("/v1/embed").at(0);
        EXPECT_EQ(Json::parse(request.body),
                  (Json{{"inputs", "这是一个测试文本"}, {"normalize", true}}));
        EXPECT_EQ(request.header("Authorization"), "Bearer k");
    }
}

// A missing route, an undecodable body and a vector without numbers all give the same message and
// an empty info. A 200 status alone does not prove the service: "[[]]" is valid JSON holding one
// vector of length 0.
TEST_F(ValidatorTest, EmbeddingFailuresAreResultsNotExceptions) {
    struct Case {
        const char* name;
        // Unset leaves /v1/embed without a script for that case.
        std::optional<Script> embed;
    };
    std::vector<Case> cases = {
        {"neither style served", std::nullopt},
        {"/embed answers 200 with a body that is not JSON", Script::text("<html>")},
        {"/embed answers an empty vector", Script::json("[[]]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenAIFake model;
        if (c.embed)
            model.server().on("/v1/embed", *c.embed);
        auto result = run(validator.validate_embedding_config(model.base_url(), "", "emb"));
        EXPECT_FALSE(result.valid);
        EXPECT_EQ(result.message, _("无法连接到 Embedding 模型服务。"));
        EXPECT_FALSE(result.info);
    }
}

class ConnectionCheckTest : public LoopTest {
  protected:
    // The added slash makes each check through this helper cover an address with a trailing slash
    // as well. An empty token means none was given.
    ConnectionValidationResult check(const std::string& token = "") {
        return run(validate_noska_connection(service.url() + "/", token));
    }

    FakeServer service;
};

TEST_F(ConnectionCheckTest, AnswersOfTheServiceMapToTheirMessages) {
    struct Case {
        Script answer;
        bool valid;
        std::string message;
    };
    // The HTTP status and the "code" inside the body are judged separately: HTTP 200 with code 401
    // is an error code reported by the service, while HTTP 401 means the token was not accepted.
    std::vector<Case> cases = {
        {Script::json(R"({"code": 200, "result": {}})"), true, _("连接成功")},
        {Script::json(R"({"code": 401})"), false, _("服务返回错误代码: {code}", {{"code", 401}})},
        {Script::json(R"({"detail": "x"})", 401), false, _("访问令牌无效或已过期")},
        {Script::json("{}", 403), false, _("访问权限不足")},
        {Script::text("gone", 404), false, _("API 接口不存在，请检查服务版本")},
        {Script::text("oops", 502), false,
         _("服务响应异常，状态码: {status_code}", {{"status_code", 502}})},
        {Script::text("<html>"), false, _("服务返回的数据格式不正确")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Registering the path again replaces the answer of the previous case.
        service.on("/api/user", c.answer);
        auto result = check();
        EXPECT_EQ(result.valid, c.valid);
        EXPECT_EQ(result.message, c.message);
    }
    // An array is valid JSON, so it does not get the wrong-format message that "<html>" gets. Its
    // error text is not fixed here, so just the constant part of the message is compared.
    service.on("/api/user", Script::json("[1, 2]"));
    auto result = check();
    EXPECT_FALSE(result.valid);
    EXPECT_THAT(result.message, HasSubstr(_("连接验证失败: {error}", {{"error", ""}})));
}

TEST_F(ConnectionCheckTest, TheTokenTravelsOnlyWhenGiven) {
    service.on("/api/user", Script::json(R"({"code": 200})"));
    // The letter a is a hexadecimal digit, so 32 of them pass the format check and the token
    // reaches the request.
    std::string token(32, 'a');
    EXPECT_TRUE(check(token).valid);
    // Blanks count as no token: the check succeeds and the second request carries no Authorization
    // value.
    EXPECT_TRUE(check("   ").valid);
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/user");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(requests[1].header("Authorization"), "");
}

TEST_F(ConnectionCheckTest, BadInputFailsBeforeAnyRequest) {
    // Called directly, since check() would supply the server's own address with its scheme.
    auto no_scheme = run(validate_noska_connection("127.0.0.1:8002", ""));
    EXPECT_EQ(no_scheme.message, _("服务 URL 必须以 http:// 或 https:// 开头"));
    auto bad_token = check("not-a-token");
    EXPECT_FALSE(bad_token.valid);
    EXPECT_EQ(bad_token.message, _("访问令牌格式无效"));
    // An empty record shows that the malformed token was turned down locally, before the server
    // was contacted.
    EXPECT_TRUE(service.requests().empty());

    auto unreachable = run(validate_noska_connection(testing::unused_loopback_url(), ""));
    EXPECT_FALSE(unreachable.valid);
    EXPECT_EQ(unreachable.message, _("无法连接到服务，请检查 URL 和网络连接"));
}

// A byte every 300 ms passes every pause limit; the check as a whole still
// ends at its time-out and says so in its own words.
Script trickle() {
    // 200 pieces at 300 ms each keep the answer going for about 60 seconds, far beyond the
    // one-second limit the chat check gets below.
    Script script;
    for (int i = 0; i < 200; ++i)
        script.pieces.push_back({" ", std::chrono::milliseconds(300)});
    return script;
}

TEST_F(ConnectionCheckTest, ChecksOfATricklingServerEndAtTheirTimeOut) {
    FakeServer model;
    model.on("/v1/chat/completions", trickle());
    service.on("/api/user", trickle());
    APIValidator validator;
    auto started = std::chrono::steady_clock::now();
    auto chat =
        run(validator.validate_llm_config(model.url("/v1"), "", "m", std::chrono::seconds(1)));
    EXPECT_FALSE(chat.valid);
    EXPECT_EQ(chat.message, _("基本对话测试失败"));
    // The limit is one second; the rest up to four is slack for a slow machine, still far below
    // the full minute of the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

    // Restarted so that the time of the chat check does not count towards the connection check.
    started = std::chrono::steady_clock::now();
    auto connection = check();
    EXPECT_FALSE(connection.valid);
    EXPECT_EQ(connection.message, _("连接超时，请检查网络连接或服务状态"));
    auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the time-out ended the check and not an earlier error; 100 ms
    // allow for timer inaccuracy.
    EXPECT_GE(took, CONNECTION_CHECK_TIMEOUT - std::chrono::milliseconds(100));
    EXPECT_LT(took, CONNECTION_CHECK_TIMEOUT + std::chrono::seconds(3));
}

TEST(TokenFormat, ShortAndLongTermTokens) {
    std::string hex32 = "0123456789abcdef0123456789ABCDEF";
    std::string prefix(TOKEN_LONG_TERM_PREFIX);
    std::string other_case_prefix = prefix;
    // Swaps the case of each letter to show that the prefix must match exactly. The cast to
    // unsigned char is needed because std::isupper is undefined for negative values other than
    // EOF.
    for (auto& c : other_case_prefix)
        c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c)
                                                                          : std::toupper(c));
    struct Case {
        std::string token;
        bool valid;
    };
    // Blank input is valid because a token is optional, and white space around a token is ignored.
    // Otherwise exactly 32 hexadecimal digits of either case are required, alone or after the
    // prefix: 31 or 33 digits fail, and so does a "g".
    for (const auto& c : std::vector<Case>{
             {"", true},
             {"  \t", true},
             {hex32, true},
             {" " + hex32 + "\n", true},
             {hex32.substr(1), false},
             {hex32 + "a", false},
             {std::string(31, 'a') + "g", false},
             {prefix + hex32, true},
             {prefix + hex32.substr(1), false},
             {other_case_prefix + hex32, false},
             {"xyz" + hex32, false},
         }) {
        EXPECT_EQ(is_valid_token_format(c.token), c.valid) << "'" << c.token << "'";
    }
}

TEST_F(ValidatorTest, CertificatesAreVerifiedUnlessSwitchedOff) {
    // Both variables are cleared for the test, so settings of the machine running it cannot decide
    // the default.
    testing::ScopedEnv skip(config::SSL_SKIP_ENV_VAR, std::nullopt);
    testing::ScopedEnv verify(config::SSL_VERIFY_ENV_VAR, std::nullopt);
    EXPECT_TRUE(APIValidator().verify_ssl());
    EXPECT_FALSE(APIValidator(false).verify_ssl());
    // Overrides the same variable a second time. Locals are destroyed in reverse order, so this
    // one is undone before the outer one. New validators are built for each expectation because
    // the fixture's own was constructed before the variables were changed.
    testing::ScopedEnv skip_on(config::SSL_SKIP_ENV_VAR, "yes");
    EXPECT_FALSE(APIValidator().verify_ssl());
}

}  // namespace
}  // namespace tavik::tool
