#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "backend/vorla/client.hpp"
#include "config/manager.hpp"
#include "fakes/fake_server.hpp"
#include "runtime/event_loop.hpp"
#include "support/support.hpp"

namespace tavik::vorla::testing {

namespace asio = boost::asio;
using tavik::testing::FakeServer;
using tavik::testing::RecordedRequest;
using tavik::testing::Script;
using Chunks = std::vector<std::string>;

// A client against a loopback fake of the agent service, with a
// configuration of its own that names a chat model.
class VorlaTest : public ::testing::Test {
  protected:
    VorlaTest();

    template <class T>
    T run(asio::awaitable<T> task) {
        return runtime::run_until_complete(io, std::move(task));
    }

    // Every event of `stream` as its short text (support/answer_events.hpp);
    // rethrows what ended it early.
    Chunks collect(backend::AnswerStream stream);

    std::unique_ptr<VorlaChatClient> make_client(std::string token = "secret-token",
                                                 std::string base_path = "");

    // The requests the fake saw on `path`.
    std::vector<RecordedRequest> requests_to(const std::string& path) const;

    tavik::testing::TempDir dir;
    config::ConfigManager config;
    asio::io_context io;
    FakeServer server;
    std::unique_ptr<VorlaChatClient> client;
};

// The JSON form of an event payload.
std::string event(const nlohmann::json& data);
// A "text.add" event payload.
std::string text_event(const std::string& text, const std::string& conversation_id = "");
// The user endpoint's answer for a user with these rights.
std::string user_answer(bool is_admin);

}  // namespace tavik::vorla::testing
