// CPU cost of consuming a long server-sent-event stream line by line with
// HttpClient, against `curl -N` reading the same stream into /dev/null.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fakes/fake_server.hpp"
#include "runtime/http/client.hpp"

#include "measure.hpp"

namespace {

namespace asio = boost::asio;
namespace http = tavik::runtime::http;

constexpr std::size_t STREAM_BYTES = 20 * 1024 * 1024;
constexpr std::size_t PIECE_BYTES = 64 * 1024;
constexpr int RUNS = 5;

tavik::testing::Script sse_script() {
    const std::string event = R"(data: {"choices":[{"delta":{"content":"token"}}]})"
                              "\n\n";
    std::string body;
    // The last append may pass STREAM_BYTES by less than one event, so this reservation holds the
    // whole body without reallocating.
    body.reserve(STREAM_BYTES + event.size());
    while (body.size() < STREAM_BYTES)
        body += event;
    tavik::testing::Script script;
    script.header("Content-Type", "text/event-stream");
    // Pieces are cut by size, not at event boundaries: an event has 51 bytes, so the first
    // 65536-byte piece ends one byte into its 1286th event, and the reader must join lines across
    // pieces.
    for (std::size_t at = 0; at < body.size(); at += PIECE_BYTES) {
        script.pieces.push_back({body.substr(at, PIECE_BYTES)});
    }
    return script;
}

double client_run(const std::string& url, std::size_t& lines) {
    asio::io_context io;
    http::HttpClient client(io.get_executor());
    // The caller passes the same counter to each run, so it starts again from zero here.
    lines = 0;
    double before = tavik::bench::thread_cpu();
    // The coroutine uses this function's locals by reference; that holds because io.run() below
    // returns only once the coroutine has finished.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto stream = co_await client.stream(http::Request::get(url));
            // Buffered lines are drained before more input is awaited, so the coroutine can
            // suspend only when no complete line is left.
            do {
                while (stream.try_next_view())
                    ++lines;
            } while (co_await stream.fill());
        },
        [](std::exception_ptr e) {
            // Rethrowing carries a failed stream out of io.run(); main() does not catch it, so no
            // figure is printed for it.
            if (e)
                std::rethrow_exception(e);
        });
    io.run();
    return tavik::bench::thread_cpu() - before;
}

}  // namespace

int main() {
    tavik::testing::FakeServer server;
    server.on("/events", sse_script());
    std::string url = server.url("/events");
    std::vector<double> ours;
    std::vector<double> theirs;
    std::size_t lines = 0;
    for (int run = 0; run < RUNS; ++run) {
        ours.push_back(client_run(url, lines));
        theirs.push_back(tavik::bench::curl_cpu(url));
    }
    double x = tavik::bench::median(ours);
    double y = tavik::bench::median(theirs);
    std::printf("http_stream: %.4f s\n", x);
    std::printf("http_stream.curl: %.4f s\n", y);
    std::printf("http_stream.ratio: %.2f\n", x / y);
    std::fprintf(stderr, "(%zu lines per run, median of %d runs)\n", lines, RUNS);
    return 0;
}
