// Keys and tokens never reach a log file, whoever writes them.
#include <gtest/gtest.h>

#include "../runtime/loop_fixture.hpp"
#include "backend/openai.hpp"
#include "config/manager.hpp"
#include "fakes/fake_server.hpp"
#include "log/manager.hpp"
#include "log/redaction.hpp"
#include "sys/paths.hpp"

namespace tavik::log {
namespace {
namespace fs = std::filesystem;
using tavik::testing::read_text;
using tavik::testing::TempDir;

TEST(Redactor, RemovesSecretsAndAuthorizationValues) {
    Redactor redactor;
    redactor.add_secret("sk-live-123456");
    redactor.add_secret("sk-live-123456-long");
    redactor.add_secret("abc");  // too short to hunt for
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"key sk-live-123456 and again sk-live-123456.", "key [redacted] and again [redacted]."},
        {"whole: sk-live-123456-long", "whole: [redacted]"},
        {"Authorization: Bearer tok.en-1/2+3=", "Authorization: Bearer [redacted]"},
        {R"({"headers": {"authorization": "Basic dXNlcjpwdw=="}})",
         R"({"headers": {"authorization": "Basic [redacted]"}})"},
        {"authorization=xyz789 next", "authorization=[redacted] next"},
        {"sent bearer   other-token here", "sent bearer   [redacted] here"},
        {"Authorization failed: abc is wrong", "Authorization failed: abc is wrong"},
        {"mysql --password=hunter2 -e 'select 1'", "mysql --password=[redacted] -e 'select 1'"},
        {"passwd: s3cr3t! ok", "passwd: [redacted] ok"},
        {"CLIENT_SECRET=abc&scope=x", "CLIENT_SECRET=[redacted]&scope=x"},
        {"token: eyJhbGciOi.x.y", "token: [redacted]"},
        {R"({"access_token": "a b c", "tokens": 12})",
         R"({"access_token": "[redacted]", "tokens": 12})"},
        {"export AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE;", "export AWS_ACCESS_KEY_ID=[redacted];"},
        {"id ASIAY34FZKBOKMUTVV7A.", "id [redacted]."},
        {"AKIA is short", "AKIA is short"},
        {"key:\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1r\n-----END OPENSSH PRIVATE "
         "KEY-----\nafter",
         "key:\n[redacted]\nafter"},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIE cut off", "[redacted]"},
        {"-----BEGIN CERTIFICATE-----\nMIIB", "-----BEGIN CERTIFICATE-----\nMIIB"},
        {"git clone https://bob:pa55@git.example.com/r.git",
         "git clone https://bob:[redacted]@git.example.com/r.git"},
        {"see https://example.com/a:b@c and ssh://host:22/",
         "see https://example.com/a:b@c and ssh://host:22/"},
        {"nothing to see", "nothing to see"},
    };
    // Each value replaced is counted once: the log tells how many there were.
    auto replacements = [](const std::string& text) {
        std::size_t count = 0;
        for (auto at = text.find(REDACTED); at != std::string::npos;
             at = text.find(REDACTED, at + 1))
            ++count;
        return count;
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(redactor.redact_values(text), replacements(c.out)) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
}

// Every file under `dir` that contains `needle`.
std::vector<fs::path> files_containing(const fs::path& dir, const std::string& needle) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && read_text(entry.path()).find(needle) != std::string::npos)
            found.push_back(entry.path());
    }
    return found;
}

runtime::asio::awaitable<void> drain(backend::AnswerStream stream) {
    // The chunk is bound to a name: g++ 12 mishandles a co_await temporary in a condition.
    while (auto chunk = co_await stream.next())
        chunk.reset();
}

class EchoedKey : public runtime::LoopTest {};

TEST_F(EchoedKey, A401BodyThatEchoesTheKeyLeavesNoTraceInTheLogs) {
    const std::string key = "sk-echo-0123456789abcdef";
    const fs::path home = sys::home_directory();
    config::ConfigManager config(config::ConfigPaths::under(home / "etc", home));
    config.set_api_key(key);
    // The configuration already holds the key at this point.
    setup_logging(&config);

    testing::FakeServer server;
    // Puts the received header into the error text, so the key comes back inside a body the client
    // did not write.
    server.on("/v1/chat/completions", [](const testing::RecordedRequest& request) {
        const std::string auth = request.header("Authorization");
        return testing::Script::json(
            nlohmann::json{{"error", {{"message", "Incorrect API key provided: " + auth}}}}.dump(),
            401);
    });
    backend::OpenAIClient client(ex(), server.url("/v1"), "m", config.get_api_key());
    // The failure surfaces while the stream is being read, so it has to be drained.
    EXPECT_ANY_THROW(run(drain(client.get_llm_response("hello"))));
    // Logs the key both on its own and after the header name, from a logger that has nothing to do
    // with the client.
    get_logger("tavik.test")->error("{} failed: Authorization: Bearer {}", key, key);

    ASSERT_EQ(server.requests().size(), 1u);
    // Shows that the key really was sent; without this, its absence from the logs would prove
    // nothing.
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer " + key);
    const auto& log_file = registry().manager().current_log_file();
    ASSERT_TRUE(log_file);
    const std::string log_text = read_text(*log_file);
    EXPECT_NE(log_text.find("HTTP 401"), std::string::npos) << log_text;
    // The body must have been logged with the key cut out; a log without the body would also pass
    // the search below.
    EXPECT_NE(log_text.find("Incorrect API key provided: Bearer [redacted]"), std::string::npos)
        << log_text;
    EXPECT_TRUE(files_containing(log_file->parent_path(), key).empty());
    // The configuration file is the one place where the key may remain. Finding it there also
    // shows that the search works.
    EXPECT_EQ(files_containing(home, key),
              std::vector<fs::path>{home / ".config/tavik-assistant/config.json"});
}

}  // namespace
}  // namespace tavik::log
