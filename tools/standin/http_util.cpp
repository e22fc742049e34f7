/*
 * Turns handler results into JSON replies, reads tokens and bodies out of requests, and supplies
 * the waiting, random and file helpers around them. Both envelope replies go through reply_json,
 * so they share one serializer and content type. The request readers return an empty optional on
 * bad input and send nothing, which leaves the choice of error reply to the caller.
 */
#include "standin/http_util.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace tavik::standin {

void reply_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw here.
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void reply_result(httplib::Response& res, const Json& result) {
    reply_json(res, 200, {{"code", 200}, {"message", "success"}, {"result", result}});
}

void reply_error(httplib::Response& res, int status, std::string_view message) {
    reply_json(res, status,
               {{"code", status}, {"message", std::string(message)}, {"result", Json::object()}});
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
    constexpr std::string_view PREFIX = "Bearer ";
    if (!req.has_header("Authorization"))
        return std::nullopt;
    std::string value = req.get_header_value("Authorization");
    // The prefix is seven characters and the value must be longer, so a returned token is never
    // empty.
    if (value.size() <= PREFIX.size() || value.compare(0, PREFIX.size(), PREFIX) != 0)
        return std::nullopt;
    return value.substr(PREFIX.size());
}

std::optional<Json> json_body(const httplib::Request& req) {
    // The false turns parse exceptions off and yields a discarded value. A body of "null" is valid
    // JSON and comes back as a null value, not as nullopt.
    Json parsed = Json::parse(req.body, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

bool same_secret(std::string_view a, std::string_view b) {
    // The lengths are compared separately because the loop covers only a and pads b with zeros:
    // "ab" against "abc" would otherwise show no difference.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return difference == 0;
}

std::string random_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i)
        token += fmt::format("{:08x}", static_cast<std::uint32_t>(device()));
    return token;
}

bool pause_unless(const std::function<bool()>& stopped, std::chrono::milliseconds duration) {
    constexpr auto STEP = std::chrono::milliseconds(10);
    auto until = std::chrono::steady_clock::now() + duration;
    // The stop check comes before the clock, so even a zero duration returns false once stopped. A
    // wait of 25 ms sleeps about 10, 10 and 5 ms.
    while (!stopped()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(STEP, until - now));
    }
    return false;
}

std::string timestamp_now() {
    auto now = std::chrono::system_clock::now();
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03d}",
                       fmt::localtime(std::chrono::system_clock::to_time_t(now)), millis);
}

std::string read_whole_file(const std::filesystem::path& path, std::string_view what) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(fmt::format("cannot read the {} {}", what, path.string()));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tavik::standin
