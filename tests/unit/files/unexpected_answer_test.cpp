// An answer that is not the event stream asked for is named as such, not
// mistaken for a silent network.
#include <gtest/gtest.h>

#include <typeinfo>

#include "../runtime/loop_fixture.hpp"
#include "app/error_messages.hpp"
#include "backend/openai.hpp"
#include "fakes/fake_server.hpp"
#include "i18n/manager.hpp"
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
    // Mock servers and proxies label well-formed streams as plain text.
    Script mislabelled = Script::sse({R"({"choices": [{"delta": {"content": "hi"}}]})"});
    mislabelled.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    const Case cases[] = {
        {"plain JSON", json,
         "unexpected answer from the server: HTTP 200 with application/json that is not an event "
         "stream: {\"choices\""},
        {"redirect", redirect,
         "unexpected answer from the server: HTTP 302, a redirect to http://elsewhere.invalid/v1"},
        {"web page", html,
         "unexpected answer from the server: HTTP 200 with text/html that is not an event stream: "
         "<html>login</html>"},
        {"event stream with parameters", stream, ""},
        {"event stream labelled text/plain", mislabelled, ""},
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
            EXPECT_EQ(app::describe_error(std::current_exception()), e.what());
        }
    }
}

// What the user reads when the endpoint refuses: the message of the error
// table, the status and the server's own reason, bounded, on one line and
// without the key the server quoted back.
TEST_F(UnexpectedAnswer, ErrorStatusesNameTheStatusAndTheServersReason) {
    const std::string key = "sk-live-4f2a9c81d7e6b5a3";
    const std::string table = _("Server response error, please try again later");
    struct Case {
        const char* name;
        Script answer;
        std::string message;
    };
    const Case cases[] = {
        {"refused key",
         Script::json(
             R"({"error": {"message": "Invalid API key provided", "code": "invalid_api_key"}})",
             401),
         table + " (HTTP 401: Invalid API key provided)"},
        {"forbidden", Script::text("not for you", 403), table + " (HTTP 403: not for you)"},
        {"unknown model",
         Script::json(R"({"error": {"message": "The model `m` does not exist"}})", 404),
         table + " (HTTP 404: The model `m` does not exist)"},
        {"rate limited", Script::json(R"({"error": {"message": "Rate limit reached"}})", 429),
         table + " (HTTP 429, rate limited: Rate limit reached)"},
        {"rate limited without a reason", Script::text("", 429),
         table + " (HTTP 429, rate limited)"},
        {"key quoted back",
         Script::text("upstream refused Authorization: Bearer " + key + "\n\x1b]0;t\x07", 401),
         table + " (HTTP 401: upstream refused Authorization: Bearer [redacted]  ]0;t)"},
    };
    for (const auto& c : cases) {
        testing::FakeServer server;
        server.on("/v1/chat/completions", c.answer);
        OpenAIClient client(ex(), server.url("/v1"), "m", key);
        try {
            run(answer_text(client.get_llm_response("q")));
            ADD_FAILURE() << c.name << ": no error";
        } catch (...) {
            EXPECT_EQ(app::describe_error(std::current_exception()), c.message) << c.name;
        }
    }
}

// A 20 MB error page is the server error it is, told by its first bytes; a
// small compressed answer that inflates past 64 MiB ends with its own line.
TEST_F(UnexpectedAnswer, FloodsEndAsWhatTheyAre) {
    testing::FakeServer server;
    Script page;
    page.status = 500;
    const std::string chunk(1024 * 1024, 'x');
    for (int i = 0; i < 20; ++i)
        page.pieces.push_back({chunk});
    server.on("/page/chat/completions", page);
    std::string flood;
    const std::string event = R"(data: {"choices": [{"delta": {"content": "flood "}}]})"
                              "\n\n";
    while (flood.size() <= 65 * 1024 * 1024)
        flood += event;
    server.on("/flood/chat/completions",
              Script::gzip(flood).header("Content-Type", "text/event-stream"));
    flood.clear();

    OpenAIClient failing(ex(), server.url("/page"), "m");
    try {
        run(answer_text(failing.get_llm_response("q")));
        ADD_FAILURE() << "the error page was taken as an answer";
    } catch (...) {
        auto message = app::describe_error(std::current_exception());
        EXPECT_EQ(
            message.rfind(
                _("Server response error, please try again later") + " (HTTP 500: xxxxxxxx", 0),
            0u)
            << message;
        EXPECT_LT(message.size(), 500u);
    }
    OpenAIClient flooded(ex(), server.url("/flood"), "m");
    try {
        run(answer_text(flooded.get_llm_response("q")));
        ADD_FAILURE() << "the flood was read whole";
    } catch (...) {
        EXPECT_EQ(app::describe_error(std::current_exception()),
                  "the answer is larger than 64 MiB; stopped");
    }
}

}  // namespace
}  // namespace tavik::backend
