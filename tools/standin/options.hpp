#pragma once

// The stand-in's command line.

#include <cstddef>
#include <string>

#include <CLI/CLI.hpp>

#include "standin/accounts.hpp"

namespace tavik::standin {

inline constexpr const char* TOKEN_ENV = "TAVIK_STANDIN_TOKEN";
inline constexpr const char* OPENAI_KEY_ENV = "TAVIK_STANDIN_OPENAI_KEY";

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;       // 0: any free port
    std::string token;  // empty: a random one is made at start
    std::string admin_user = DEFAULT_ADMIN_USER;
    std::string openai_key;
    std::string scenario_file;
    std::string answer_file;         // empty: the scripted Markdown answer
    std::string model_listing_file;  // empty: the registry's models alone
    std::size_t piece_chars = 0;     // 0: the answer streams a line per piece
    std::string log_file;            // empty: standard error
};

void add_options(CLI::App& app, Options& options);

// Loopback addresses only: the stand-in trusts the login name it is sent.
bool is_loopback(const std::string& host);

}  // namespace tavik::standin
