#pragma once

// Small pieces every route shares: JSON answers in the agent service's
// envelope, the bearer token of a request, and waiting that gives way at
// once when the server shuts down.

#include <chrono>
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

}  // namespace tavik::standin
