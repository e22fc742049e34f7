/*
 * Checks how the HTTP manager turns a configured base address into request URLs, a Host header and
 * authorization. The plain tests work on the manager alone and send nothing; the fixture test
 * sends real requests to see the effect of a changed token.
 */
#include "fixture.hpp"

namespace tavik::vorla::testing {
namespace {

TEST(VorlaHttpManagerTest, FormsUrlsAndHostFromTheBase) {
    struct Case {
        const char* base;
        const char* stored;
        const char* chat_url;
        const char* host;
    };
    const Case cases[] = {
        {"http://svc:8002///", "http://svc:8002", "http://svc:8002/api/chat", "svc:8002"},
        {"https://svc/corvel/v1/", "https://svc/corvel/v1", "https://svc/api/chat", "svc"},
        {"http://[::1]:9000", "http://[::1]:9000", "http://[::1]:9000/api/chat", "[::1]:9000"},
    };
    asio::io_context io;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        VorlaHttpManager http(io.get_executor(), c.base);
        EXPECT_EQ(http.base_url(), c.stored);
        EXPECT_EQ(http.url("/api/chat"), c.chat_url);
        EXPECT_EQ(http.get_host_header(), c.host);
    }
    // A malformed base is accepted by the constructor and reported when a URL is formed.
    VorlaHttpManager broken(io.get_executor(), "::not a url");
    EXPECT_THROW(broken.url("/api/chat"), runtime::http::TransportError);
}

TEST(VorlaHttpManagerTest, IdsStayOneSegment) {
    EXPECT_EQ(path_segment("abc-1_2"), "abc-1_2");
    // Dots are encoded as well, so "../" cannot act as a step up in the path.
    EXPECT_EQ(path_segment("../x?y#z"), "%2E%2E%2Fx%3Fy%23z");
}

TEST(VorlaHttpManagerTest, HeadersCarryTheTokenOnlyWhenThereIsOne) {
    asio::io_context io;
    VorlaHttpManager http(io.get_executor(), "http://svc:1");
    EXPECT_EQ(http.build_headers(), (runtime::http::Headers{{"Host", "svc:1"}}));
    http.set_auth_token("t2");
    // The caller's lower-case "host" replaces the default Host, as header names ignore case.
    EXPECT_EQ(http.build_headers({{"host", "other"}}),
              (runtime::http::Headers{{"Authorization", "Bearer t2"}, {"host", "other"}}));
}

TEST_F(VorlaTest, ReplacingTheTokenRenewsThePool) {
    server.on("/api/llm/provider", Script::json(R"({"result":[]})"));
    auto tokenless = make_client("", "/some/path/");
    run(tokenless->get_available_models());
    auto first = tokenless->http_manager().get_client();
    tokenless->http_manager().set_auth_token("new");
    EXPECT_NE(tokenless->http_manager().get_client(), first);
    run(tokenless->get_available_models());

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/api/llm/provider");
    // The fake returns an empty string for a header that was not sent.
    EXPECT_EQ(seen[0].header("Authorization"), "");
    EXPECT_EQ(seen[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer new");
}

}  // namespace
}  // namespace tavik::vorla::testing
