#pragma once

// Small pieces every route shares: JSON answers in the agent service's
// envelope, the bearer token of a request, waiting that gives way at once
// when the server shuts down, and reading the files the command line names.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tavik::standin {

using Json = nlohmann::json;

void reply_json(httplib::Response& res, int status, const Json& body);
// The agent service wraps every answer as {"code", "message", "result"}.
void reply_result(httplib::Response& res, const Json& result);
void reply_error(httplib::Response& res, int status, std::string_view message);

// The token of an "Authorization: Bearer ..." header, if there is one.
std::optional<std::string> bearer_token(const httplib::Request& req);

// The body parsed as JSON, or nothing when it is not JSON.
std::optional<Json> json_body(const httplib::Request& req);

// Compares two secrets in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// 32 random hexadecimal digits: the form the client's token check accepts.
std::string random_token();

// Sleeps for `duration` in short steps; false as soon as `stopped()` says so.
bool pause_unless(const std::function<bool()>& stopped, std::chrono::milliseconds duration);

// Current local time as "YYYY-MM-DD HH:MM:SS.mmm", which sorts as text.
std::string timestamp_now();

// The whole content of `path`; throws std::runtime_error naming `what`.
std::string read_whole_file(const std::filesystem::path& path, std::string_view what);

}  // namespace tavik::standin
