// The libcurl the program links (built by scripts/bootstrap) has what the
// program relies on, and nothing that would load libraries it never uses.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(CurlBuild, SpeaksHttpAndHttpsOverOpenSslWithHttp2) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    std::set<std::string> protocols;
    for (const char* const* p = info->protocols; *p != nullptr; ++p)
        protocols.insert(*p);
    EXPECT_EQ(protocols, (std::set<std::string>{"http", "https"}));
    ASSERT_NE(info->ssl_version, nullptr);
    EXPECT_EQ(std::string(info->ssl_version).rfind("OpenSSL/3", 0), 0u) << info->ssl_version;
    // HTTP/2 where servers offer it, names resolved off the event loop
    // (time-outs hold during a slow lookup), proxies over TLS too.
    for (int feature : {CURL_VERSION_HTTP2, CURL_VERSION_SSL, CURL_VERSION_ASYNCHDNS,
                        CURL_VERSION_IPV6, CURL_VERSION_HTTPS_PROXY, CURL_VERSION_THREADSAFE})
        EXPECT_TRUE(info->features & feature) << "feature bit " << feature;
    // The program decodes compressed answers itself; curl never links
    // these, nor the name libraries Debian's libcurl loads.
    for (int feature : {CURL_VERSION_LIBZ, CURL_VERSION_BROTLI, CURL_VERSION_ZSTD, CURL_VERSION_IDN,
                        CURL_VERSION_PSL, CURL_VERSION_GSSAPI, CURL_VERSION_KERBEROS5})
        EXPECT_FALSE(info->features & feature) << "feature bit " << feature;
    EXPECT_EQ(info->libssh_version, nullptr);
}

}  // namespace
