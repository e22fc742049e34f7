// CPU cost of decoding a long answer stream of "text.add" events into text
// chunks with the agent-service client, against `curl -N` reading the same
// stream into /dev/null. Logging runs at WARNING, so the figure is the
// decoding and not the per-event log records.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "backend/vorla/client.hpp"
#include "config/manager.hpp"
#include "fakes/fake_server.hpp"
#include "log/manager.hpp"
#include "runtime/event_loop.hpp"
#include "support/support.hpp"

#include "measure.hpp"

namespace {

namespace asio = boost::asio;

constexpr std::size_t STREAM_BYTES = 20 * 1024 * 1024;
constexpr std::size_t PIECE_BYTES = 64 * 1024;
constexpr int RUNS = 5;
// What curl posts for the same answer; the fake serves it to any request.
const std::string CURL_REQUEST = R"({"question":"question"})";

tavik::testing::Script event_stream() {
    const std::string event =
        R"(data: {"event":"text.add","conversationId":"c1","content":{"text":"token "}})"
        "\n\n";
    std::string body;
    body.reserve(STREAM_BYTES + event.size());
    while (body.size() < STREAM_BYTES)
        body += event;
    body += "data: [DONE]\n\n";
    tavik::testing::Script script;
    script.header("Content-Type", "text/event-stream");
    for (std::size_t at = 0; at < body.size(); at += PIECE_BYTES)
        script.pieces.push_back({body.substr(at, PIECE_BYTES)});
    return script;
}

double client_run(const std::string& base_url, tavik::config::ConfigManager& config,
                  std::size_t& chunks) {
    asio::io_context io;
    tavik::vorla::VorlaChatClient client(io.get_executor(), base_url, "token", &config);
    chunks = 0;
    double before = tavik::bench::thread_cpu();
    tavik::runtime::run_until_complete(io, [&]() -> asio::awaitable<void> {
        auto stream = client.get_llm_response("question");
        while (co_await stream.next())
            ++chunks;
    }());
    return tavik::bench::thread_cpu() - before;
}

}  // namespace

int main() {
    tavik::testing::TempDir home;
    tavik::testing::ScopedEnv home_env("HOME", home.path().string());
    tavik::config::ConfigManager config(
        tavik::config::ConfigPaths::under(home / "etc", home.path()));
    config.set_llm_chat_model("chat-model");
    config.set_log_level(tavik::config::LogLevel::WARNING);
    tavik::log::setup_logging(&config);

    tavik::testing::FakeServer server;
    server.on("/api/chat", event_stream());
    std::vector<double> ours;
    std::vector<double> theirs;
    std::size_t chunks = 0;
    for (int run = 0; run < RUNS; ++run) {
        ours.push_back(client_run(server.url(), config, chunks));
        theirs.push_back(tavik::bench::curl_cpu(server.url("/api/chat"), &CURL_REQUEST));
    }
    double x = tavik::bench::median(ours);
    double y = tavik::bench::median(theirs);
    std::printf("vorla_stream: %.4f s\n", x);
    std::printf("vorla_stream.curl: %.4f s\n", y);
    std::printf("vorla_stream.ratio: %.2f\n", x / y);
    std::fprintf(stderr, "(%zu chunks per run, median of %d runs)\n", chunks, RUNS);
    return 0;
}
