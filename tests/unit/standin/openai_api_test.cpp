// The OpenAI-compatible side of the stand-in, through the real binary.
#include "standin_process.hpp"
#include "support/support.hpp"

namespace tavik::standin {
namespace {

// The same value goes to the process as --openai-key and into the header that keyed() adds; if the
// two differed, requests meant to pass would come back as 401.
constexpr const char* OPENAI_KEY = "sk-standin-test";

// Starts the process with an OpenAI key before each test, so a test can send the same path bare
// and through keyed() to show what the key changes.
class OpenAIApi : public ::testing::Test, public StandinProcess {
  protected:
    void SetUp() override { start({"--token", ADMIN_TOKEN, "--openai-key", OPENAI_KEY}); }

    Request keyed(Request request) {
        request.headers.emplace_back("Authorization", std::string("Bearer ") + OPENAI_KEY);
        return request;
    }

    // The model is set last and overwrites one in the given body, so a request for another model
    // has to be built by hand, as CallsTheOfferedTool does.
    Request completion(json body) {
        body["model"] = "standin-chat";
        return keyed(Request::post("/v1/chat/completions").json(body));
    }

    static json user(const std::string& text) { return {{"role", "user"}, {"content", text}}; }
};

TEST_F(OpenAIApi, RequiresTheKeyWhenOneIsSet) {
    EXPECT_EQ(send(Request::get("/v1/models")).status, 401);
    Response models = send(keyed(Request::get("/v1/models")));
    ASSERT_EQ(models.status, 200);
    EXPECT_EQ(models.json()["data"][0]["id"], "standin-chat");
}

TEST_F(OpenAIApi, StreamsAMarkdownAnswerThatSeesTheHistory) {
    // Three messages, two of them with the user role: the answer's text must repeat these numbers
    // below, which it could not do from the last message alone.
    json messages = {user("hi"),
                     {{"role", "assistant"}, {"content", "hello"}},
                     user("How do I free disk space?")};
    // The local variable hides the method of the same name even in its own initializer, hence
    // this->.
    auto payloads = this->payloads(completion({{"messages", messages}, {"stream", true}}));
    ASSERT_GE(payloads.size(), 3u);
    EXPECT_EQ(payloads.back(), "[DONE]");
    std::string text;
    std::string finish;
    // Stops one short of the end because the last payload is "[DONE]", which is not JSON and would
    // make json::parse throw.
    for (std::size_t i = 0; i + 1 < payloads.size(); ++i) {
        json chunk = json::parse(payloads[i]);
        EXPECT_EQ(chunk["object"], "chat.completion.chunk");
        const json& choice = chunk["choices"][0];
        // A chunk without content adds an empty string. The searches below run on the joined text,
        // since a phrase may be split between chunks.
        text += choice["delta"].value("content", "");
        if (choice["finish_reason"].is_string())
            finish = choice["finish_reason"];
    }
    EXPECT_EQ(finish, "stop");
    EXPECT_NE(text.find("## Answer: How do I free disk space?"), std::string::npos) << text;
    EXPECT_NE(text.find("I received 3 messages in this request, 2 of them from you"),
              std::string::npos);
    EXPECT_NE(text.find("```bash"), std::string::npos);
    EXPECT_NE(text.find("| Item | Value | Note |"), std::string::npos);
}

TEST_F(OpenAIApi, CallsTheOfferedTool) {
    json tools = json::array({{{"type", "function"},
                               {"function",
                                {{"name", "get_current_time"},
                                 {"description", "now"},
                                 {"parameters",
                                  {{"type", "object"},
                                   {"properties", json::object()},
                                   {"required", json::array()}}}}}}});
    json body = {{"messages", {user("请调用函数获取当前时间")}},
                 {"tools", tools},
                 {"tool_choice", "auto"},
                 {"max_tokens", 50}};
    Response whole = send(completion(body));
    ASSERT_EQ(whole.status, 200) << whole.body;
    json answer = whole.json();
    const json& choice = answer["choices"][0];
    EXPECT_EQ(choice["finish_reason"], "tool_calls");
    EXPECT_EQ(choice["message"]["tool_calls"][0]["function"]["name"], "get_current_time");

    // completion() took the body by value, so the first request went out without this field; the
    // second asks the same thing as a stream.
    body["stream"] = true;
    std::string streamed_name;
    for (const auto& payload : payloads(completion(body))) {
        // Exceptions are off here, so "[DONE]" gives a discarded value that fails is_object() and
        // is skipped.
        json chunk = json::parse(payload, nullptr, false);
        if (!chunk.is_object())
            continue;
        const json& delta = chunk["choices"][0]["delta"];
        // A streamed tool call may be spread over several deltas, and later ones need not repeat
        // the name. The contains() checks come first because [] on a const json needs the key to
        // exist.
        if (delta.contains("tool_calls") && delta["tool_calls"][0]["function"].contains("name"))
            streamed_name = delta["tool_calls"][0]["function"]["name"];
    }
    EXPECT_EQ(streamed_name, "get_current_time");

    Response wrong_model =
        send(keyed(Request::post("/v1/chat/completions")
                       .json({{"model", "gpt-none"}, {"messages", {user("hi")}}})));
    EXPECT_EQ(wrong_model.status, 404);
    EXPECT_EQ(send(completion({{"messages", json::array()}})).status, 400);
}

TEST_F(OpenAIApi, EmbedsInBothStyles) {
    Response openai =
        send(keyed(Request::post("/v1/embeddings")
                       .json({{"model", "standin-embed"}, {"input", "这是一个测试文本"}})));
    ASSERT_EQ(openai.status, 200);
    json vector = openai.json()["data"][0]["embedding"];
    EXPECT_EQ(vector.size(), 1024u);

    // Under /tei only the text-embeddings-inference style answers, as an
    // endpoint of that kind would.
    EXPECT_EQ(send(keyed(Request::post("/tei/embeddings").json({{"input", "x"}}))).status, 404);
    Response tei = send(keyed(
        Request::post("/tei/embed").json({{"inputs", "这是一个测试文本"}, {"normalize", true}})));
    ASSERT_EQ(tei.status, 200);
    // The answer is an array of vectors even for a single input string, so its first element is
    // compared with the one vector of the OpenAI answer.
    json vectors = tei.json();
    ASSERT_EQ(vectors.size(), 1u);
    EXPECT_EQ(vectors[0], vector) << "the same text embeds the same in both styles";

    EXPECT_EQ(send(Request::post("/embed").json({{"inputs", "x"}})).status, 401);
    EXPECT_EQ(send(keyed(Request::post("/embed").json({{"inputs", 5}}))).status, 422);
}

// There is no SetUp: a test writes its answer file and calls start() itself before sending. No key
// is configured, so the requests carry no Authorization header.
class OpenAIFixedAnswer : public ::testing::Test, public StandinProcess {};

TEST_F(OpenAIFixedAnswer, StreamsTheFileInPiecesOfWholeCharacters) {
    // 26 characters, of which ö and ß take two bytes and —, 终 and 端 three. Pieces of three give
    // eight full ones and a last one of two, "e\n"; cutting by bytes would split characters.
    const std::string answer = "Größe — 终端 ok\nsecond line\n";
    testing::TempDir dir;
    testing::write_text(dir / "answer.md", answer);
    start({"--answer-file", (dir / "answer.md").string(), "--piece-chars", "3"});

    auto payloads = this->payloads(Request::post("/v1/chat/completions")
                                       .json({{"model", "standin-chat"},
                                              {"messages", {{{"role", "user"}, {"content", "hi"}}}},
                                              {"stream", true}}));
    std::vector<std::string> pieces;
    for (const auto& payload : payloads) {
        json chunk = json::parse(payload, nullptr, false);
        if (chunk.is_object() && !chunk["choices"][0]["delta"].value("content", "").empty())
            pieces.push_back(chunk["choices"][0]["delta"]["content"]);
    }
    ASSERT_FALSE(pieces.empty());
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        joined += pieces[i];
        std::size_t characters = 0;
        // Bytes of the form 10xxxxxx continue a character, so counting the others counts
        // characters: "Grö" is four bytes, and the last one, 0xB6, is masked to 0x80 and left out,
        // which gives 3.
        for (unsigned char c : pieces[i])
            characters += (c & 0xC0) != 0x80;
        if (i + 1 < pieces.size()) {
            EXPECT_EQ(characters, 3u) << "piece " << i << ": " << pieces[i];
        }
    }
    EXPECT_EQ(joined, answer) << "a character cut in two comes back replaced";
}

// Each event is one chunk, written as the JSON library writes it (compact,
// keys in order), however many of them share a write.
TEST_F(OpenAIFixedAnswer, EveryEventIsOneCompactChunk) {
    // 32 characters when the cut-off sequence \xE2\x82 counts as one; at two per piece that makes
    // the 16 pieces expected below. Quotes, backslash, tab and \x01 all need escapes in JSON.
    const std::string answer = "a \"quoted\" back\\slash\ttab\x01 終端 \xE2\x82\n";
    testing::TempDir dir;
    testing::write_text(dir / "answer.md", answer);
    start({"--answer-file", (dir / "answer.md").string(), "--piece-chars", "2"});

    Response res = send(Request::post("/v1/chat/completions")
                            .json({{"model", "standin-chat"},
                                   {"messages", {{{"role", "user"}, {"content", "hi"}}}},
                                   {"stream", true}}));
    ASSERT_EQ(res.status, 200);
    std::string_view body = res.body;
    std::string text;
    std::vector<std::string> finishes;
    std::size_t events = 0;
    // Also stops on an empty body, so a stream without the closing "[DONE]" leaves the loop and
    // fails the comparison after it.
    while (!body.empty() && body != "data: [DONE]\n\n") {
        ASSERT_EQ(body.substr(0, 6), "data: ") << body;
        const auto end = body.find("\n\n");
        ASSERT_NE(end, std::string_view::npos);
        const std::string payload(body.substr(6, end - 6));
        body.remove_prefix(end + 2);
        ++events;
        json chunk = json::parse(payload);
        // Parsing and writing again must give the same bytes: a space after a colon or keys in
        // another order would show here.
        EXPECT_EQ(payload, chunk.dump(-1, ' ', false, json::error_handler_t::replace));
        EXPECT_EQ(chunk["object"], "chat.completion.chunk");
        EXPECT_EQ(chunk["model"], "standin-chat");
        EXPECT_TRUE(chunk["created"].is_number_integer());
        text += chunk["choices"][0]["delta"].value("content", "");
        // Collected in a list rather than one string, so a second finish reason would be noticed.
        if (!chunk["choices"][0]["finish_reason"].is_null())
            finishes.push_back(chunk["choices"][0]["finish_reason"]);
    }
    EXPECT_EQ(body, "data: [DONE]\n\n");
    EXPECT_EQ(events, 1u + 16u + 1u) << "the role, a piece per two characters, the finish";
    EXPECT_EQ(text, "a \"quoted\" back\\slash\ttab\x01 終端 \xEF\xBF\xBD\n");
    EXPECT_EQ(finishes, std::vector<std::string>{"stop"});
}

}  // namespace
}  // namespace tavik::standin
