/*
 * Checks how model and setting records are turned into the JSON of the service and read back, with
 * the fallbacks for absent, unknown or wrongly typed values. Records are built or parsed directly,
 * without a network. The last test runs `use_client` on an event loop with a client that only
 * notes its closing, to show that cleanup happens even when the body throws.
 */
#include "backend/models.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "backend/base.hpp"

namespace tavik::backend {
namespace {

TEST(ModelRecords, ParseTypesKeepsKnownOnesInOrder) {
    // Four names go in and three types come out: the unknown one is dropped without an error, and
    // the repeated one is kept.
    EXPECT_EQ(ModelInfo::parse_llm_types({"chat", "bogus", "embedding", "chat"}),
              (std::vector<LLMType>{LLMType::CHAT, LLMType::EMBEDDING, LLMType::CHAT}));
    EXPECT_TRUE(ModelInfo::parse_llm_types({}).empty());
}

TEST(ModelRecords, DisplayTextPrefersTheLlmId) {
    ModelInfo info{"qwen", std::string(""), std::nullopt, {}, std::nullopt};
    EXPECT_EQ(info.display_text(), "qwen");
    // The name was shown while there was no id to prefer; an id takes its place as soon as it is
    // set.
    info.llm_id = "chat-1";
    EXPECT_EQ(info.display_text(), "chat-1");
}

TEST(ModelRecords, LlmConfigWritesSixKeysAtLeast) {
    LLMConfig config;
    config.ctx_length = 4096;
    // Comparing the dumped text fixes the order of the keys too. The fields filled in further
    // down, such as `id` and `llmType`, are left out completely while unset, not written as null.
    EXPECT_EQ(
        config.to_api_dict().dump(),
        R"({"provider":"openai","ctxLength":4096,"baseUrl":"","apiKey":"","maxTokens":8192,"llmDescription":""})");
    config.id = "m1";
    config.model_name = "qwen";
    config.llm_type = {LLMType::CHAT, LLMType::FUNCTION};
    config.extra_data = Json{{"temperature", 0.7}};
    auto full = config.to_api_dict();
    EXPECT_EQ(full["id"], "m1");
    EXPECT_EQ(full["modelName"], "qwen");
    EXPECT_EQ(full["llmType"], Json::array({"chat", "function"}));
    EXPECT_EQ(full["extraData"]["temperature"], 0.7);
}

TEST(ModelRecords, LlmConfigReadsTheServiceKeys) {
    // "llmId" wins over "id". In the type list the number and the unknown name are skipped, and
    // the empty "extraConfig" gives way to "extraData".
    auto read = LLMConfig::from_api_response(Json::parse(R"({
        "provider": "tei", "ctxLength": 512, "llmId": "emb", "id": "ignored",
        "baseUrl": "http://e", "llmType": ["embedding", 7, "x"],
        "extraConfig": {}, "extraData": {"k": 1}})"));
    EXPECT_EQ(read.provider, LLMProvider::TEI);
    EXPECT_EQ(read.ctx_length, 512);
    EXPECT_EQ(read.id, "emb");
    EXPECT_EQ(read.max_tokens, 8192);
    EXPECT_EQ(read.llm_type, std::vector<LLMType>{LLMType::EMBEDDING});
    EXPECT_EQ(read.extra_data, Json::parse(R"({"k":1})"));

    // "id" alone is not accepted as the id. An unknown provider and a limit of the wrong type fall
    // back to the defaults instead of failing.
    auto only_id = LLMConfig::from_api_response(
        Json::parse(R"({"id": "x", "provider": "nope", "maxTokens": "many"})"));
    EXPECT_FALSE(only_id.id);
    EXPECT_EQ(only_id.provider, LLMProvider::OPENAI);
    EXPECT_EQ(only_id.max_tokens, 8192);
    // With both present and filled, "extraConfig" is the one that counts.
    auto extra = LLMConfig::from_api_response(
        Json::parse(R"({"extraConfig": {"t": 2}, "extraData": {"k": 1}})"));
    EXPECT_EQ(extra.extra_data, Json::parse(R"({"t":2})"));
    EXPECT_FALSE(LLMConfig::from_api_response(Json::array()).id);
}

TEST(ModelRecords, GlobalSettingWritesOnlyWhatIsSet) {
    // An empty setting must give an empty object, not null.
    EXPECT_EQ(LLMGlobalSetting{}.to_api_dict().dump(), "{}");
    EXPECT_EQ((LLMGlobalSetting{std::nullopt, std::string("emb")}).to_api_dict().dump(),
              R"({"embeddingLLM":"emb"})");
}

// A client whose close() can be observed.
class ClosingClient : public LLMClientBase {
  public:
    bool closed = false;
    AnswerStream get_llm_response(std::string) override { return {}; }
    asio::awaitable<void> interrupt() override { co_return; }
    asio::awaitable<std::vector<ModelInfo>> get_available_models() override {
        co_return std::vector<ModelInfo>{};
    }
    void reset_conversation() override {}
    asio::awaitable<void> close() override {
        closed = true;
        co_return;
    }
};

TEST(ScopedUse, ClosesTheClientAndLetsTheErrorContinue) {
    asio::io_context io;
    ClosingClient client;
    std::string error;
    asio::co_spawn(io,
                   use_client(client,
                              [](LLMClientBase&) -> asio::awaitable<void> {
                                  // The `co_return` after the throw is never reached, but it makes
                                  // the lambda a coroutine. Without it the exception would leave
                                  // the plain call, before there was anything to await.
                                  throw std::runtime_error("body failed");
                                  co_return;
                              }),
                   [&](std::exception_ptr e) {
                       // The pointer is null when the coroutine ended normally, and null must not
                       // be rethrown.
                       try {
                           if (e)
                               std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                           error = ex.what();
                       }
                   });
    // Returns once the loop has no work left, so `closed` and `error` are final below.
    io.run();
    EXPECT_TRUE(client.closed);
    EXPECT_EQ(error, "body failed");
}

}  // namespace
}  // namespace tavik::backend
