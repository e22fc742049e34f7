/*
 * Gives the tests a client wired to a fake server, a private event loop and a configuration in a
 * temporary directory, plus builders for JSON payloads. Members are built in declaration order, so
 * the client comes last, after the directory, configuration, loop and server it draws on.
 */
#include "fixture.hpp"

#include "support/answer_events.hpp"

namespace tavik::vorla::testing {

VorlaTest::VorlaTest()
    : config(config::ConfigPaths::under(dir / "etc", dir / "home")), client(make_client()) {
    config.set_llm_chat_model("chat-model");
}

Chunks VorlaTest::collect(backend::AnswerStream stream) {
    // The lambda is a temporary that captures `stream` by reference. It stays valid because run()
    // returns only once the coroutine has finished, within the same expression.
    return run([&]() -> asio::awaitable<Chunks> {
        Chunks chunks;
        while (auto event = co_await stream.next())
            chunks.push_back(tavik::testing::describe(*event));
        co_return chunks;
    }());
}

std::unique_ptr<VorlaChatClient> VorlaTest::make_client(std::string token, std::string base_path) {
    return std::make_unique<VorlaChatClient>(io.get_executor(), server.url(base_path),
                                             std::move(token), &config);
}

std::vector<RecordedRequest> VorlaTest::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (auto& request : server.requests()) {
        if (request.path == path)
            found.push_back(request);
    }
    return found;
}

std::string event(const nlohmann::json& data) {
    return data.dump();
}

std::string text_event(const std::string& text, const std::string& conversation_id) {
    nlohmann::json data = {{"event", "text.add"}, {"content", {{"text", text}}}};
    // An empty id leaves the key out of the payload instead of sending an empty string.
    if (!conversation_id.empty())
        data["conversationId"] = conversation_id;
    return data.dump();
}

std::string user_answer(bool is_admin) {
    return nlohmann::json{{"code", 200},
                          {"result",
                           {{"userId", "u1"},
                            {"userName", "alice"},
                            {"isAdmin", is_admin},
                            {"autoExecute", false},
                            {"personalToken", "personal"}}}}
        .dump();
}

}  // namespace tavik::vorla::testing
