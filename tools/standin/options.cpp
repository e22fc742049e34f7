/*
 * Binds each command-line option to a field of Options and checks addresses, ports and input files
 * during parsing, so a bad one is refused before the server starts. The parser keeps references to
 * the fields, so the Options object must live until parsing is over.
 */
#include "standin/options.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace tavik::standin {

bool is_loopback(const std::string& host) {
    if (host == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    // For IPv6 only ::1 passes. Names other than localhost fail both parses and are refused
    // without a lookup.
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 &&
           std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

void add_options(CLI::App& app, Options& options) {
    app.add_option("--host", options.host, "Loopback address to listen on")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& host) {
                // An empty string tells CLI11 that the value is valid; other text is the error it
                // shows.
                return is_loopback(host) ? std::string()
                                         : "the stand-in listens on loopback addresses only";
            },
            "LOOPBACK", "loopback"));
    app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    // The environment variable counts only when the option is not on the command line.
    app.add_option("--token", options.token,
                   "Token of the administrator; a random one is made and printed when empty")
        ->envname(TOKEN_ENV);
    app.add_option("--admin-user", options.admin_user,
                   "Login name that gets the administrator's account")
        ->capture_default_str();
    app.add_option("--openai-key", options.openai_key,
                   "Key the OpenAI-compatible API requires; none when empty")
        ->envname(OPENAI_KEY_ENV);
    app.add_option("--scenario-file", options.scenario_file,
                   "JSON list of scenarios to add to the built-in ones")
        ->check(CLI::ExistingFile);
    app.add_option("--answer-file", options.answer_file,
                   "File whose text is the plain answer of the OpenAI-compatible API")
        ->check(CLI::ExistingFile);
    app.add_option("--model-listing-file", options.model_listing_file,
                   "JSON list of entries the model listing shows after the registry's, as given")
        ->check(CLI::ExistingFile);
    app.add_option("--piece-chars", options.piece_chars,
                   "Characters per streamed piece of that API's answers; 0 streams whole lines")
        ->capture_default_str();
    app.add_option("--log", options.log_file,
                   "File that gets one line per request instead of standard error");
}

}  // namespace tavik::standin
