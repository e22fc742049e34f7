// An answer that is not the event stream asked for is named as such, not
// mistaken for a silent network.
#include <gtest/gtest.h>

#include <typeinfo>

#include "../runtime/loop_fixture.hpp"
#include "app/error_messages.hpp"
#include "backend/openai.hpp"
#include "fakes/fake_server.hpp"
#include "runtime/http/errors.hpp"

namespace tavik::backend {
namespace {
using testing::Script;

asio::awaitable<std::string> answer_text(AnswerStream stream) {
    std::string text;
    while (auto chunk = co_await stream.next())
        text += std::get<AnswerText>(*chunk).text;
    co_return text;
}

class UnexpectedAnswer : public runtime::LoopTest {};

TEST_F(UnexpectedAnswer, RedirectsAndDocumentsAreNamedInTheStatusMessage) {
    struct Case {
        const char* name;
        Script script;
        const char* message;  // empty: the answer streams normally
    };
    Script json = Script::json(R"({"choices": [{"message": {"content": "hi"}}]})");
    Script redirect = Script::text("moved", 302).header("Location", "http://elsewhere.invalid/v1");
    Script html = Script::text("<html>login</html>").header("Content-Type", "text/html");
    Script stream = Script::sse({R"({"choices": [{"delta": {"content": "hi"}}]})"});
    stream.headers = {{"Content-Type", "Text/Event-Stream; charset=utf-8"}};
    const Case cases[] = {
        {"plain JSON", json, "unexpected answer from the server: HTTP 200 with application/json"},
        {"redirect", redirect,
         "unexpected answer from the server: HTTP 302, a redirect to http://elsewhere.invalid/v1"},
        {"web page", html, "unexpected answer from the server: HTTP 200 with text/html"},
        {"event stream with parameters", stream, ""},
    };
    for (const auto& c : cases) {
        testing::FakeServer server;
        server.on("/v1/chat/completions", c.script);
        OpenAIClient client(ex(), server.url("/v1"), "m", "sk-unused");
        if (std::string(c.message).empty()) {
            EXPECT_EQ(run(answer_text(client.get_llm_response("q"))), "hi") << c.name;
            continue;
        }
        try {
            run(answer_text(client.get_llm_response("q")));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const runtime::http::UnexpectedAnswerError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            EXPECT_EQ(app::format_error_message(e.what(), app::ErrorKind::unexpected_answer),
                      e.what());
        }
    }
}

}  // namespace
}  // namespace tavik::backend
