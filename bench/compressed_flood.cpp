// Peak memory of an OpenAI-compatible answer whose small gzip body inflates
// to a flood of valid answer pieces. Half a megabyte on the wire must not
// become gigabytes in the client: the figure is this process's peak
// resident size after the answer has ended (in error or not).

#include <sys/resource.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "backend/openai.hpp"
#include "fakes/fake_server.hpp"

namespace {

namespace asio = boost::asio;

constexpr std::size_t FLOOD_BYTES = 200 * 1024 * 1024;
constexpr std::size_t PIECE_BYTES = 64 * 1024;

// The flood compressed piece by piece, so that the benchmark itself never
// holds it inflated.
std::string compressed_flood() {
    const std::string event = R"(data: {"choices":[{"delta":{"content":"flood flood "}}]})"
                              "\n\n";
    std::string block;
    while (block.size() < PIECE_BYTES)
        block += event;
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    char buffer[64 * 1024];
    auto pump = [&](int flush) {
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    };
    for (std::size_t sent = 0; sent < FLOOD_BYTES; sent += block.size()) {
        z.next_in = reinterpret_cast<Bytef*>(block.data());
        z.avail_in = uInt(block.size());
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&z);
    return out;
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    tavik::testing::FakeServer server;
    std::string body = compressed_flood();
    tavik::testing::Script script;
    script.header("Content-Type", "text/event-stream").header("Content-Encoding", "gzip");
    for (std::size_t at = 0; at < body.size(); at += PIECE_BYTES)
        script.pieces.push_back({body.substr(at, PIECE_BYTES)});
    server.on("/v1/chat/completions", std::move(script));
    std::fprintf(stderr, "(%zu compressed bytes, %zu inflated)\n", body.size(), FLOOD_BYTES);
    body.clear();
    body.shrink_to_fit();

    asio::io_context io;
    tavik::backend::OpenAIClient client(io.get_executor(), server.url("/v1"), "m", "", false);
    std::size_t received = 0;
    std::string outcome = "complete";
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto answer = client.get_llm_response("hello");
            while (auto event = co_await answer.next()) {
                if (const auto* text = std::get_if<tavik::backend::AnswerText>(&*event))
                    received += text->text.size();
            }
        },
        [&](std::exception_ptr e) {
            if (!e)
                return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& error) {
                outcome = error.what();
            }
        });
    io.run();
    std::fprintf(stderr, "(%zu answer bytes received; %s)\n", received, outcome.c_str());
    std::printf("compressed_flood.peak_rss: %.1f MB\n", double(peak_rss_kib()) / 1024.0);
    return 0;
}
