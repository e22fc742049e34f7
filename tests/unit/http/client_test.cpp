/*
 * Runs the coroutine HTTP client against a scripted local server and checks both what the server
 * saw and what the caller got back. Tests register a Script for a path, build a client on the
 * fixture's io_context and hand a coroutine to run(), which drives the loop until it ends and
 * rethrows its failure. Whole answers come from send(), line-wise ones from stream() and repeated
 * next() calls. Tests of cancellation and destruction from outside spawn their coroutines
 * directly, because they must act while the loop stands still. Timing checks leave slack on both
 * sides of the limit.
 */
#include "runtime/http/client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fakes/fake_server.hpp"
#include "support/support.hpp"

namespace tavik::runtime::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tavik::testing::FakeServer;
using tavik::testing::Piece;
using tavik::testing::Script;
using Lines = std::vector<std::string>;

// Holds the loop and the server as members, so both outlive the clients that tests keep as locals.
class HttpClientTest : public ::testing::Test {
  protected:
    // Runs `body` on the loop until it ends; fails the test if it hangs.
    template <class F>
    void run(F body) {
        // The coroutine lambda reaches its captures through the closure object, so body is held by
        // value here and lives until the loop has returned. The completion handler only records
        // the result; throwing from it would unwind through the event loop.
        std::exception_ptr failure;
        bool done = false;
        // An io_context that ran out of work stays stopped, and a second run() in the same test
        // would return at once without this.
        io.restart();
        asio::co_spawn(io, body(), [&](std::exception_ptr e) {
            failure = e;
            done = true;
        });
        io.run_for(30s);
        ASSERT_TRUE(done) << "the test coroutine did not finish";
        // Rethrown outside the loop, so an unexpected exception in the coroutine fails the test
        // with its own message.
        if (failure)
            std::rethrow_exception(failure);
    }

    HttpClient client(ClientOptions options = {}) {
        return HttpClient(io.get_executor(), std::move(options));
    }

    asio::awaitable<Lines> read_lines(LineStream& stream, Lines* partial = nullptr) {
        // An empty optional ends the loop, whereas an empty line is an optional holding an empty
        // string and is collected. On an error the lines so far go to partial and the exception
        // travels on, so a caller can check both.
        Lines lines;
        try {
            while (auto line = co_await stream.next())
                lines.push_back(*line);
        } catch (...) {
            if (partial)
                *partial = lines;
            throw;
        }
        co_return lines;
    }

    asio::awaitable<void> sleep(std::chrono::milliseconds duration) {
        // Suspends just the calling coroutine; the loop keeps running, so transfers and other
        // coroutines make progress meanwhile.
        asio::steady_timer timer(io, duration);
        co_await timer.async_wait(asio::use_awaitable);
    }

    asio::io_context io;
    FakeServer server;
};

TEST_F(HttpClientTest, SendsMethodQueryHeadersAndJsonBody) {
    server.on("/api/items", Script::json(R"({"ok": true, "n": 3})", 201));
    ClientOptions options;
    // The path of the base URL must vanish: a request path starting with a slash replaces it, and
    // the server sees /api/items.
    options.base_url = server.url("/ignored/base/path");
    options.default_headers = {{"Accept", "text/event-stream"}, {"X-Client", "default"}};
    auto http = client(options);
    Request request = Request::post("/api/items");
    // The ampersand, equals sign, space and non-ASCII letter have to be percent-encoded. Sent raw,
    // the ampersand would split the value into two parameters.
    request.query = {{"page", "2"}, {"key word", "a&b=c/ü"}};
    // Spelled in lower case on purpose: header names compare without regard to case, so this
    // replaces the default X-Client, while the default Accept is still sent.
    request.headers = {{"x-client", "override"}};
    request.json({{"name", "disk"}});
    run([&]() -> asio::awaitable<void> {
        auto response = co_await http.send(request);
        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.header("content-type"), "application/json");
        EXPECT_EQ(response.json()["n"], 3);
    });
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/api/items");
    EXPECT_EQ(seen.query,
              (std::multimap<std::string, std::string>{{"page", "2"}, {"key word", "a&b=c/ü"}}));
    EXPECT_EQ(seen.header("X-Client"), "override");
    EXPECT_EQ(seen.header("Accept"), "text/event-stream");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    // Without an Expect header the body goes out at once and does not wait for an interim answer.
    EXPECT_EQ(seen.header("Expect"), "");
    EXPECT_EQ(nlohmann::json::parse(seen.body), (nlohmann::json{{"name", "disk"}}));
}

TEST_F(HttpClientTest, RawBodyAndOtherMethods) {
    server.on("/r", Script::text("fine"));
    auto http = client();
    run([&]() -> asio::awaitable<void> {
        for (const std::string& method : std::vector<std::string>{"PUT", "DELETE", "GET"}) {
            // The client has no base URL here, so the request carries the absolute one.
            Request request{method, server.url("/r")};
            if (method == "PUT")
                request.body = "raw\nbytes";
            auto response = co_await http.send(request);
            EXPECT_EQ(response.body, "fine");
        }
    });
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].body, "raw\nbytes");
    EXPECT_EQ(seen[0].header("Content-Type"), "");  // not passed off as form data
    EXPECT_EQ(seen[1].method, "DELETE");
    EXPECT_EQ(seen[2].method, "GET");
}

TEST_F(HttpClientTest, RejectsHeaderValuesThatWouldSplitTheRequest) {
    auto http = client();
    // Three ways to break the header block: a CR LF that would start a second header, a colon that
    // would end the name early, and a bare line feed.
    for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"Authorization", "Bearer x\r\nX-Evil: 1"}, {"Bad:Name", "v"}, {"X", "a\nb"}}) {
        Request request = Request::get(server.url("/"));
        request.headers = {{name, value}};
        run([&]() -> asio::awaitable<void> {
            EXPECT_THROW(co_await http.send(request), std::invalid_argument) << name;
        });
    }
    // The refusal comes before anything is sent, so the server has seen no request at all.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, StreamsLinesWithEveryLineEndingAsTheyArrive) {
    Script script;
    // The CR LF after three is split across two pieces and must count as one ending, so no empty
    // line follows it. The CR after four stands alone and ends its line once five arrives. The
    // double line feed gives one empty line, and six is delivered although no ending follows it.
    script.pieces = {{"one\n"},          {"two\r\n", 20ms}, {"three\r", 20ms},
                     {"\nfour\r", 20ms}, {"five", 20ms},    {"\n\nsix", 20ms}};
    server.on("/s", script);
    auto http = client();
    const Lines expected{"one", "two", "three", "four", "five", "", "six"};
    run([&]() -> asio::awaitable<void> {
        auto stream = co_await http.stream(Request::get(server.url("/s")));
        EXPECT_EQ(stream.status(), 200);
        auto lines = co_await read_lines(stream);
        EXPECT_EQ(lines, expected);
    });
}

TEST_F(HttpClientTest, StreamsServerSentEvents) {
    server.on("/chat", Script::sse({R"({"d":"a"})", R"({"d":"b"})"}, true, 5ms));
    auto http = client();
    auto request = Request::post(server.url("/chat")).json({{"stream", true}});
    // The stream splits lines and does not interpret events: the data: prefix stays, and the blank
    // line that closes an event comes through as an empty string.
    const Lines expected{R"(data: {"d":"a"})", "", R"(data: {"d":"b"})", "", "data: [DONE]", ""};
    run([&]() -> asio::awaitable<void> {
        auto stream = co_await http.stream(request);
        EXPECT_EQ(stream.header("Content-Type"), "text/event-stream");
        auto lines = co_await read_lines(stream);
        EXPECT_EQ(lines, expected);
    });
}

TEST_F(HttpClientTest, DecodesGzipWhetherOrNotTheCallerNamesEncodings) {
    std::string text(100000, 'z');
    text += "\nend\n";
    server.on("/gz", Script::gzip(text));
    auto http = client();
    // Without a caller's header the client must offer gzip itself. With one, the header goes out
    // unchanged and the body must still be decoded, in send() as well as in stream().
    for (std::optional<std::string> accept :
         {std::optional<std::string>{}, std::optional<std::string>{"gzip, deflate, br"}}) {
        run([&]() -> asio::awaitable<void> {
            Request request = Request::get(server.url("/gz"));
            if (accept)
                request.headers = {{"Accept-Encoding", *accept}};
            auto response = co_await http.send(request);
            EXPECT_EQ(response.body, text);
            auto stream = co_await http.stream(request);
            EXPECT_EQ((co_await read_lines(stream)).back(), "end");
        });
        std::string sent = server.requests().back().header("Accept-Encoding");
        if (accept) {
            EXPECT_EQ(sent, *accept);
        } else {
            EXPECT_NE(sent.find("gzip"), std::string::npos);
        }
    }
}

TEST_F(HttpClientTest, TruncatedGzipIsATransportError) {
    // The flag cuts the compressed data short. The missing end must surface as malformed, so a
    // caller does not take a partial text for the whole.
    server.on("/gz", Script::gzip(std::string(200000, 'q') + "tail", true));
    auto http = client();
    run([&]() -> asio::awaitable<void> {
        try {
            co_await http.send(Request::get(server.url("/gz")));
            ADD_FAILURE() << "a truncated body was accepted";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.kind(), TransportErrorKind::malformed) << e.what();
        }
    });
}

TEST_F(HttpClientTest, DroppedConnectionFailsAfterTheLinesThatArrived) {
    Script chunked = Script::sse({"1", "2"}, false, 10ms);
    // All events arrive before the drop, so only the missing end of the chunked body tells this
    // from a normal finish.
    chunked.ending = Script::Ending::drop;
    Script sized = Script::text("a\nb\nc\nd\n");  // Content-Length, half sent
    // Half of the eight bytes is "a\nb\n", which is why exactly a and b are expected before the
    // failure.
    sized.ending = Script::Ending::drop;
    server.on("/chunked", chunked);
    server.on("/sized", sized);
    auto http = client();
    for (auto [path, before] : std::vector<std::pair<std::string, Lines>>{
             {"/chunked", {"data: 1", "", "data: 2", ""}}, {"/sized", {"a", "b"}}}) {
        run([&]() -> asio::awaitable<void> {
            auto stream = co_await http.stream(Request::get(server.url(path)));
            Lines got;
            try {
                co_await read_lines(stream, &got);
                ADD_FAILURE() << path << " ended normally";
            } catch (const TransportError& e) {
                EXPECT_EQ(e.kind(), TransportErrorKind::broken) << e.what();
            }
            EXPECT_EQ(got, before) << path;
            // A whole-body request has no way to hand over a part, so the same drop simply fails
            // it.
            EXPECT_THROW(co_await http.send(Request::get(server.url(path))), TransportError);
        });
    }
}

TEST_F(HttpClientTest, ReadTimeoutEndsAStalledStream) {
    Script script;
    script.pieces = {{"first\n"}};
    script.ending = Script::Ending::stall;
    server.on("/stall", script);
    ClientOptions options;
    options.timeouts.read = 300ms;
    auto http = client(options);
    run([&]() -> asio::awaitable<void> {
        auto stream = co_await http.stream(Request::get(server.url("/stall")));
        EXPECT_EQ(co_await stream.next(), "first");
        auto started = std::chrono::steady_clock::now();
        try {
            co_await stream.next();
            ADD_FAILURE() << "the stall went unnoticed";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.kind(), TransportErrorKind::timeout) << e.what();
        }
        // The read limit starts when the first line arrives, a little before this clock does, so
        // slightly less than 300ms is accepted.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    });
}

TEST_F(HttpClientTest, WithoutReadTimeoutAStallWaitsUntilCancelled) {
    Script script;
    script.pieces = {{"first\n"}};
    script.ending = Script::Ending::stall;
    server.on("/stall", script);
    server.on("/ok", Script::text("ok"));
    ClientOptions options;
    options.timeouts = Timeouts::all(1s);
    // Removes the read limit alone; the other limits stay at one second. Running the loop for 2.5
    // seconds then shows that none of them ends a stream that is merely silent.
    options.timeouts.read.reset();
    auto http = client(options);
    asio::cancellation_signal cancel;
    std::optional<std::string> outcome;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto stream = co_await http.stream(Request::get(server.url("/stall")));
            EXPECT_EQ(co_await stream.next(), "first");
            co_await stream.next();
        },
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
            try {
                if (e)
                    std::rethrow_exception(e);
                outcome = "ended";
            } catch (const boost::system::system_error& error) {
                outcome = error.code() == asio::error::operation_aborted ? "aborted" : error.what();
            } catch (const std::exception& error) {
                outcome = error.what();
            }
        }));
    io.run_for(2500ms);
    io.restart();
    EXPECT_FALSE(outcome) << *outcome;
    auto cancelled_at = std::chrono::steady_clock::now();
    // A coroutine started by co_spawn reacts by default to terminal cancellation and ignores the
    // weaker kinds. The loop is not running at this point, so the outcome appears during the next
    // run_for.
    cancel.emit(asio::cancellation_type::terminal);
    io.run_for(1s);
    EXPECT_EQ(outcome, "aborted");
    // run_for(1s) returns early only when the loop has no work left, so this also shows that the
    // cancelled stream left no timer or socket wait behind.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s);
    // The client stays usable.
    run([&]() -> asio::awaitable<void> {
        EXPECT_EQ((co_await http.send(Request::get(server.url("/ok")))).body, "ok");
    });
}

TEST_F(HttpClientTest, CancellingAWholeBodyRequestAborts) {
    Script script;
    script.ending = Script::Ending::stall;
    script.body = "never";
    server.on("/stall", script);
    auto http = client();
    run([&]() -> asio::awaitable<void> {
        asio::cancellation_signal cancel;
        std::optional<boost::system::error_code> code;
        asio::co_spawn(
            io, http.send(Request::get(server.url("/stall"))),
            asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, Response) {
                try {
                    if (e)
                        std::rethrow_exception(e);
                } catch (const boost::system::system_error& error) {
                    code = error.code();
                }
            }));
        // Gives the request time to reach the stalled server, so the cancellation meets a transfer
        // in progress. The shorter sleep after the signal lets the handler run before code is
        // read.
        co_await sleep(200ms);
        cancel.emit(asio::cancellation_type::terminal);
        co_await sleep(50ms);
        EXPECT_EQ(code, asio::error::operation_aborted);
    });
}

TEST_F(HttpClientTest, DestroyingTheClientAbortsTransfersInFlight) {
    Script script;
    script.pieces = {{"x\n"}};
    script.ending = Script::Ending::stall;
    server.on("/stall", script);
    // Held by pointer so the client can be destroyed while both coroutines are suspended inside
    // its operations, one in a stream and one in a whole-body request.
    auto http = std::make_unique<HttpClient>(io.get_executor());
    std::vector<std::string> outcomes;
    auto note = [&](std::exception_ptr e) {
        try {
            if (e)
                std::rethrow_exception(e);
            outcomes.push_back("ended");
        } catch (const boost::system::system_error& error) {
            outcomes.push_back(error.code() == asio::error::operation_aborted ? "aborted"
                                                                              : error.what());
        }
    };
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto stream = co_await http->stream(Request::get(server.url("/stall")));
            while (co_await stream.next()) {
            }
        },
        note);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { co_await http->send(Request::get(server.url("/stall"))); },
        note);
    io.run_for(300ms);
    http.reset();
    io.restart();
    // The client was destroyed while the loop stood still; the waiting coroutines need another run
    // to resume with their aborted error.
    io.run_for(300ms);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"aborted", "aborted"}));
}

TEST_F(HttpClientTest, ConnectFailureIsAConnectError) {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays zero, so bind() picks a free one and getsockname() reads it back. Closing the
    // socket then leaves a port that refuses connections, without a fixed number that another
    // program might use.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);  // nothing listens there now
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    auto http = client();
    run([&]() -> asio::awaitable<void> {
        try {
            co_await http.send(Request::get(url));
            ADD_FAILURE() << "connected to a closed port";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.kind(), TransportErrorKind::connect) << e.what();
        }
    });
}

TEST_F(HttpClientTest, ErrorStatusesAreAnswersUntilRaised) {
    server.on("/missing", Script::json(R"({"detail":"no such thing"})", 404));
    server.on("/broken", Script::text("line one\nline two", 500));
    auto http = client();
    run([&]() -> asio::awaitable<void> {
        auto response = co_await http.send(Request::get(server.url("/missing")));
        EXPECT_EQ(response.status, 404);
        try {
            // A plain call here, since the body is already in memory. The stream's version has to
            // be awaited because it first reads the body that goes into the error.
            response.raise_for_status();
            ADD_FAILURE();
        } catch (const HttpStatusError& e) {
            EXPECT_EQ(e.status(), 404);
            EXPECT_EQ(e.body(), R"({"detail":"no such thing"})");
        }
        auto stream = co_await http.stream(Request::get(server.url("/broken")));
        EXPECT_EQ(stream.status(), 500);
        try {
            co_await stream.raise_for_status();
            ADD_FAILURE();
        } catch (const HttpStatusError& e) {
            EXPECT_EQ(e.status(), 500);
            // The body keeps its line break: it is the raw text, not lines taken from the stream.
            EXPECT_EQ(e.body(), "line one\nline two");
        }
        auto fine = co_await http.stream(Request::get(server.url("/missing")));
        EXPECT_THROW(co_await fine.raise_for_status(), HttpStatusError);
    });
}

// A body is read whole into memory only up to the client's bound; of an
// error body only the start is kept, and the status still comes through.
TEST_F(HttpClientTest, WholeBodiesAreBounded) {
    const std::string big(4096, 'x');
    // Sends the body in pieces of 512 bytes, eight for the 4096 here, so the size is not known up
    // front and the client has to count as it reads.
    auto chunked = [](const std::string& body, int status) {
        Script script;
        script.status = status;
        for (std::size_t at = 0; at < body.size(); at += 512)
            script.pieces.push_back({body.substr(at, 512)});
        return script;
    };
    server.on("/announced", Script::text(big));
    server.on("/chunked", chunked(big, 200));
    // 4096 equal bytes compress to far less than 1024, so this is refused only if the bound counts
    // decoded bytes.
    server.on("/gzip", Script::gzip(big));
    // Exactly 1024 bytes must pass: the bound itself is still allowed.
    server.on("/just-fits", Script::text(big.substr(0, 1024)));
    server.on("/error-announced", Script::text(big, 500));
    server.on("/error-chunked", chunked(big, 502));
    // The first line is 200 bytes long, so the limit of 100 falls inside it and the kept part is
    // 100 times e.
    server.on("/error-lines", Script::text(std::string(200, 'e') + "\n" + big, 503));
    ClientOptions small;
    small.max_body_bytes = 1024;
    small.max_error_body_bytes = 100;
    auto http = client(small);
    run([&]() -> asio::awaitable<void> {
        for (const char* path : {"/announced", "/chunked", "/gzip"}) {
            try {
                co_await http.send(Request::get(server.url(path)));
                ADD_FAILURE() << path << ": the body was read whole";
            } catch (const TransportError& e) {
                EXPECT_EQ(e.kind(), TransportErrorKind::malformed) << path;
                EXPECT_STREQ(e.what(), "answer body larger than 1024 bytes") << path;
            }
        }
        auto fits = co_await http.send(Request::get(server.url("/just-fits")));
        EXPECT_EQ(fits.body, big.substr(0, 1024));
        for (const char* path : {"/error-announced", "/error-chunked"}) {
            // An error body over its limit is cut, not refused. Throwing here would hide the
            // status, which is what the caller needs.
            auto response = co_await http.send(Request::get(server.url(path)));
            EXPECT_GE(response.status, 500) << path;
            EXPECT_EQ(response.body, big.substr(0, 100)) << path;
        }
        auto stream = co_await http.stream(Request::get(server.url("/error-lines")));
        try {
            co_await stream.raise_for_status();
            ADD_FAILURE() << "the error status was not raised";
        } catch (const HttpStatusError& e) {
            EXPECT_EQ(e.status(), 503);
            EXPECT_EQ(e.body(), std::string(100, 'e'));
        }
        // The client goes on serving after the refusals.
        EXPECT_EQ((co_await http.send(Request::get(server.url("/just-fits")))).status, 200);
    });
}

TEST_F(HttpClientTest, SequentialRequestsReuseOneConnection) {
    server.on("/ping", Script::text("pong"));
    server.on("/events", Script::sse({"x"}));
    auto http = client();
    run([&]() -> asio::awaitable<void> {
        for (int i = 0; i < 10; ++i) {
            if (i % 2 == 0) {
                EXPECT_EQ((co_await http.send(Request::get(server.url("/ping")))).body, "pong");
            } else {
                auto stream = co_await http.stream(Request::get(server.url("/events")));
                // The stream is read to its end, since a connection can serve the next request
                // only once the previous answer is complete. Alternating with send() shows that
                // both kinds share the connection.
                co_await read_lines(stream);
            }
        }
    });
    EXPECT_EQ(server.requests().size(), 10u);
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST_F(HttpClientTest, PoolTimeoutBoundsTheWaitForAFreeConnection) {
    Script script;
    script.pieces = {{"busy\n"}};
    script.ending = Script::Ending::stall;
    server.on("/stall", script);
    ClientOptions options;
    options.max_connections_per_host = 1;
    options.timeouts.pool = 200ms;
    auto http = client(options);
    run([&]() -> asio::awaitable<void> {
        auto busy = co_await http.stream(Request::get(server.url("/stall")));
        try {
            // The stalled stream holds the one allowed connection, so this request waits for a
            // free one until the pool limit of 200ms runs out.
            co_await http.send(Request::get(server.url("/stall")));
            ADD_FAILURE() << "a second connection was opened";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.kind(), TransportErrorKind::timeout) << e.what();
        }
        // Closing the unfinished stream gives its place back, and the next request can go out.
        busy.close();
        server.on("/ok", Script::text("ok"));
        EXPECT_EQ((co_await http.send(Request::get(server.url("/ok")))).body, "ok");
    });
    // The stalled request and the final one make two; the one that timed out while waiting was not
    // sent.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpClientTest, OverlongLineFailsTheStreamWithinItsBound) {
    std::string huge(10 * 1024 * 1024, 'x');
    Script script;
    script.pieces = {{"short\n"}};
    // Ten pieces of 1 MiB without a line ending: the bound must take effect while the line is
    // still growing, not once its end is found.
    for (std::size_t at = 0; at < huge.size(); at += 1024 * 1024) {
        script.pieces.push_back({huge.substr(at, 1024 * 1024)});
    }
    script.pieces.push_back({"\nafter\n"});
    server.on("/huge", script);
    auto http = client();  // default bound: 1 MiB
    run([&]() -> asio::awaitable<void> {
        auto stream = co_await http.stream(Request::get(server.url("/huge")));
        Lines got;
        try {
            co_await read_lines(stream, &got);
            ADD_FAILURE() << "the line was buffered whole";
        } catch (const TransportError& e) {
            EXPECT_EQ(e.kind(), TransportErrorKind::malformed);
            EXPECT_STREQ(e.what(), "line longer than 1048576 bytes");
        }
        EXPECT_EQ(got, Lines{"short"});
    });
    ClientOptions roomy;
    // The same answer under a larger bound shows that the limit alone caused the failure and that
    // the long line arrives unchanged.
    roomy.max_line_bytes = 16 * 1024 * 1024;
    auto generous = client(roomy);
    run([&]() -> asio::awaitable<void> {
        auto stream = co_await generous.stream(Request::get(server.url("/huge")));
        auto lines = co_await read_lines(stream);
        EXPECT_EQ(lines.size(), 3u);
        // One boolean check keeps a failure from printing 10 MiB of text. The size is tested first
        // because the check above does not stop the test, and indexing a shorter vector would be
        // undefined.
        EXPECT_TRUE(lines.size() == 3 && lines[1] == huge && lines[2] == "after");
    });
}

// An error page can be one endless line; the status is what matters, and
// the start of the page says why.
TEST_F(HttpClientTest, AnErrorStatusWithAnEndlessLineIsReportedAsThatStatus) {
    // Three times the line bound with no line ending, so reading this body line by line would fail
    // with a transport error and lose the status.
    const std::string page(3 * 1024 * 1024, 'x');
    Script script;
    script.status = 500;
    for (std::size_t at = 0; at < page.size(); at += 256 * 1024)
        script.pieces.push_back({page.substr(at, 256 * 1024)});
    server.on("/oops", script);
    auto http = client();  // line bound 1 MiB, error bodies kept to 64 KiB
    run([&]() -> asio::awaitable<void> {
        auto stream = co_await http.stream(Request::get(server.url("/oops")));
        try {
            co_await stream.raise_for_status();
            ADD_FAILURE() << "the error status was not raised";
        } catch (const HttpStatusError& e) {
            EXPECT_EQ(e.status(), 500);
            EXPECT_EQ(e.body(), page.substr(0, DEFAULT_MAX_ERROR_BODY_BYTES));
        }
    });
}

// Half a megabyte of gzip can inflate to gigabytes of well-formed lines: a
// streamed answer ends once its decoded size passes the bound, compressed
// or not, and below the bound a compressed flood arrives whole and in order.
TEST_F(HttpClientTest, StreamedAnswersAreBoundedAfterDecoding) {
    std::string flood;
    std::string last_event;
    for (int i = 0; flood.size() < 4 * 1024 * 1024; ++i) {
        last_event = "data: piece " + std::to_string(i);
        flood += last_event + "\n\n";
    }
    // The flood ends in a line feed, so its count of line feeds equals the number of lines, with
    // the blank line after each event included.
    const auto expected_lines = std::size_t(std::count(flood.begin(), flood.end(), '\n'));
    Script plain;
    for (std::size_t at = 0; at < flood.size(); at += 64 * 1024)
        plain.pieces.push_back({flood.substr(at, 64 * 1024)});
    server.on("/plain", plain);
    server.on("/gzip", Script::gzip(flood));
    ClientOptions bounded;
    bounded.max_stream_bytes = 1024 * 1024;
    auto small = client(bounded);
    auto roomy = client();
    for (const char* path : {"/plain", "/gzip"}) {
        run([&]() -> asio::awaitable<void> {
            auto stream = co_await small.stream(Request::get(server.url(path)));
            Lines got;
            try {
                co_await read_lines(stream, &got);
                ADD_FAILURE() << path << ": the flood was read whole";
            } catch (const TransportError& e) {
                EXPECT_EQ(e.kind(), TransportErrorKind::too_large) << path;
                EXPECT_STREQ(e.what(), "the answer is larger than 1 MiB; stopped") << path;
            }
            // Lines below the bound are handed over before the error, so a reader keeps what came
            // before the cut.
            EXPECT_FALSE(got.empty()) << path;
            auto whole = co_await roomy.stream(Request::get(server.url(path)));
            std::size_t count = 0;
            std::string last;
            while (auto line = co_await whole.next()) {
                ++count;
                if (!line->empty())
                    last = *line;
                // A slow consumer: decoding waits for it.
                if (count % 20000 == 0)
                    co_await sleep(5ms);
            }
            EXPECT_EQ(count, expected_lines) << path;
            EXPECT_EQ(last, last_event) << path;
        });
    }
}

// A compressed flood whose whole body has arrived while the transfer was
// paused: the bound is crossed as reading resumes, with the server done and
// its connection quiet, and must still end the stream with its error
// rather than leave the reader waiting.
TEST_F(HttpClientTest, ABoundCrossedAsReadingResumesEndsTheStream) {
    std::string flood;
    // The repeating numbers make the text compress well, so the whole compressed body can arrive
    // while little of it has been decoded.
    for (int i = 0; flood.size() < 16 * 1024 * 1024; ++i)
        flood += "data: piece " + std::to_string(i % 977) + "\n\n";
    server.on("/gzip", Script::gzip(flood));
    ClientOptions bounded;
    bounded.max_stream_bytes = 4 * 1024 * 1024;
    auto http = client(bounded);
    // Whether the bound is crossed just as reading resumes depends on timing, so the exchange is
    // repeated; a hang in any round fails in run().
    for (int attempt = 0; attempt < 20; ++attempt) {
        run([&]() -> asio::awaitable<void> {
            auto stream = co_await http.stream(Request::get(server.url("/gzip")));
            try {
                while (co_await stream.next()) {
                }
                ADD_FAILURE() << "the flood was read whole";
            } catch (const TransportError& e) {
                EXPECT_EQ(e.kind(), TransportErrorKind::too_large);
            }
        });
    }
}

// Each pause of a trickling server passes the read limit; the deadline ends
// the exchange however steadily it trickles.
TEST_F(HttpClientTest, DeadlineEndsAnExchangeThatTricklesForever) {
    Script trickle;
    // 200 pieces at 50ms make about ten seconds in all, yet no single gap comes near the read
    // limit of two seconds.
    for (int i = 0; i < 200; ++i)
        trickle.pieces.push_back({"x", 50ms});
    server.on("/trickle", trickle);
    ClientOptions options;
    options.timeouts = Timeouts::all(2s);
    auto http = client(options);
    run([&]() -> asio::awaitable<void> {
        for (bool whole : {true, false}) {
            auto started = std::chrono::steady_clock::now();
            Request request = Request::get(server.url("/trickle"));
            // Set on the request, this takes the place of the client's limits. For a stream it
            // must also cover the reading after stream() has returned.
            request.timeouts = Timeouts::within(400ms);
            try {
                if (whole) {
                    co_await http.send(request);
                } else {
                    auto stream = co_await http.stream(request);
                    co_await read_lines(stream);
                }
                ADD_FAILURE() << "the trickle was read to its end";
            } catch (const TransportError& e) {
                EXPECT_EQ(e.kind(), TransportErrorKind::timeout) << e.what();
            }
            auto took = std::chrono::steady_clock::now() - started;
            EXPECT_GE(took, 350ms);
            // Well under the ten seconds of the full trickle, so the deadline ended the exchange
            // and not the server.
            EXPECT_LT(took, 5s);
        }
    });
}

TEST_F(HttpClientTest, InvalidUtf8PassesThroughAsBytes) {
    // The explicit length of 10 takes in nine written bytes and the literal's closing zero, so a
    // NUL byte has to come through as well.
    std::string bytes("ok \xff\xfe\xc3( \x80", 10);
    server.on("/bytes", Script::text(bytes + "\n" + bytes));
    auto http = client();
    run([&]() -> asio::awaitable<void> {
        EXPECT_EQ((co_await http.send(Request::get(server.url("/bytes")))).body,
                  bytes + "\n" + bytes);
        auto stream = co_await http.stream(Request::get(server.url("/bytes")));
        auto lines = co_await read_lines(stream);
        EXPECT_EQ(lines, (std::vector<std::string>(2, bytes)));
    });
}

TEST_F(HttpClientTest, ClosedClientRefusesNewRequests) {
    auto http = client();
    http.close();
    run([&]() -> asio::awaitable<void> {
        // The URL is valid and the server is up, so the error can come only from the closed
        // client; it must be thrown, not left as an endless wait.
        EXPECT_THROW(co_await http.send(Request::get(server.url("/"))), TransportError);
    });
}

}  // namespace
}  // namespace tavik::runtime::http
