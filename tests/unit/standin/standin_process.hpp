/*
 * Runs the server binary as a child process and talks to it over HTTP, with plain blocking calls
 * for the tests. start() comes first: it reads the child's output up to the listening line, takes
 * the base URL from it and builds the client that the request helpers use. Each blocking helper
 * hands a coroutine to run(), which turns the one io_context until that coroutine is done.
 */
#pragma once

// The real tavik-standin binary on an ephemeral loopback port, and an HTTP
// client of the program talking to it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "runtime/event_loop.hpp"
#include "runtime/http/client.hpp"
#include "runtime/process.hpp"

namespace tavik::standin {

namespace asio = boost::asio;
using nlohmann::json;
using runtime::http::Request;
using runtime::http::Response;

inline constexpr const char* ADMIN_TOKEN = "0123456789abcdef0123456789abcdef";

class StandinProcess {
  public:
    // Starts the stand-in; returns the lines it printed up to "listening on".
    std::vector<std::string> start(std::vector<std::string> args = {"--token", ADMIN_TOKEN}) {
        // The binary and port 0 go in front of the caller's arguments. Port 0 lets the system
        // choose a free port, so the real address is known only from the printed line.
        args.insert(args.begin(), {TAVIK_STANDIN_BINARY, "--port", "0"});
        process = runtime::ChildProcess::start(io.get_executor(), args);
        std::vector<std::string> printed;
        // The loop also ends when there are no more lines; base_url is then still empty and the
        // check below reports it.
        while (auto line = run(process.next_line())) {
            printed.push_back(trimmed(*line));
            const std::string prefix = "listening on ";
            if (printed.back().rfind(prefix, 0) == 0) {
                base_url = printed.back().substr(prefix.size());
                break;
            }
        }
        // ADD_FAILURE records the failure without leaving the function, so the lines printed so
        // far are still returned.
        if (base_url.empty())
            ADD_FAILURE() << "the stand-in did not start: " << process.stderr_text();
        client = std::make_unique<runtime::http::HttpClient>(
            io.get_executor(), runtime::http::ClientOptions{base_url});
        return printed;
    }

    // A configuration of the program with both backends on this stand-in
    // (the Corvel one logged in as the administrator).
    nlohmann::json client_config(const std::string& backend, const std::string& default_app,
                                 const std::string& log_level, const std::string& locale) const {
        return {{"backend", backend},
                {"openai",
                 {{"base_url", base_url + "/v1"}, {"model", "standin-chat"}, {"api_key", ""}}},
                {"corvel",
                 {{"base_url", base_url},
                  {"api_key", ADMIN_TOKEN},
                  {"default_app", default_app},
                  {"llm_chat", "standin-chat"}}},
                {"log_level", log_level},
                {"locale", locale}};
    }

    template <class T>
    T run(asio::awaitable<T> task) {
        // Must be called from plain test code: a coroutine already running on io would re-enter
        // the loop. Such code awaits read_payloads() directly.
        return runtime::run_until_complete(io, std::move(task));
    }

    static Request with_token(Request request, const std::string& token = ADMIN_TOKEN) {
        request.headers.emplace_back("Authorization", "Bearer " + token);
        return request;
    }

    Response send(Request request) { return run(client->send(std::move(request))); }

    // Status and "result" of an agent-service call with the admin token.
    json result(Request request) {
        Response response = send(with_token(std::move(request)));
        EXPECT_EQ(response.status, 200) << response.body;
        return response.json()["result"];
    }

    // The payloads of a server-sent event stream, in order.
    std::vector<std::string> payloads(Request request) {
        return run(read_payloads(std::move(request)));
    }

    asio::awaitable<std::vector<std::string>> read_payloads(Request request) {
        auto stream = co_await client->stream(std::move(request));
        EXPECT_EQ(stream.status(), 200);
        std::vector<std::string> found;
        // Lines without the "data: " prefix, such as the blank ones between events, are dropped;
        // the prefix is six characters long, hence substr(6).
        while (auto line = co_await stream.next()) {
            std::string text = trimmed(*line);
            if (text.rfind("data: ", 0) == 0)
                found.push_back(text.substr(6));
        }
        co_return found;
    }

    static std::string trimmed(std::string line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }

    // Declared before process and client, so it is destroyed after them; both were given its
    // executor.
    asio::io_context io;
    runtime::ChildProcess process;
    std::string base_url;
    std::unique_ptr<runtime::http::HttpClient> client;
};

}  // namespace tavik::standin
