#include "backend/vorla/services/user.hpp"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cmath>

#include "backend/vorla/constants.hpp"
#include "backend/vorla/models.hpp"
#include "config/manager.hpp"

namespace tavik::vorla {

namespace {

// "code" as a number or a numeric text; a missing one counts as 400.
std::optional<long long> response_code(const Json& body) {
    auto it = body.find("code");
    if (it == body.end())
        return 400;
    if (it->is_number_integer())
        return it->get<long long>();
    if (it->is_number_float()) {
        double value = it->get<double>();
        // Converting a double that long long cannot hold is undefined behaviour, so infinities,
        // NaN and huge values are refused first. The cast drops the fraction: 200.0 and 200.5 both
        // give 200.
        if (std::isfinite(value) && std::fabs(value) < 1e15)
            return static_cast<long long>(value);
        return std::nullopt;
    }
    if (it->is_string()) {
        std::string text = it->get<std::string>();
        long long value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text has to be a number: "200" is accepted, while "200 OK", " 200" and an
        // empty text are not.
        if (error == std::errc() && end == text.data() + text.size())
            return value;
    }
    return std::nullopt;
}

// The "result" object of an answer with "code" 200 holding every key of
// `required`; nothing, with a warning naming the failed check, otherwise.
std::optional<Json> checked_result(const log::Logger& logger, const Json& body,
                                   std::initializer_list<const char*> required) {
    if (!body.is_object()) {
        logger->warn("响应不是 JSON 对象");
        return std::nullopt;
    }
    // An empty optional compares unequal to any number, so an unreadable code is refused here
    // along with a wrong one.
    if (response_code(body) != HTTP_OK) {
        logger->warn("响应 code 不是 200");
        return std::nullopt;
    }
    auto result = body.find("result");
    if (result == body.end() || !result->is_object()) {
        logger->warn("响应缺少 result 对象");
        return std::nullopt;
    }
    // Only presence is checked: a key holding null passes, so a caller that needs a certain type
    // must test it.
    for (const char* key : required) {
        if (!result->contains(key)) {
            logger->warn("响应缺少字段: {}", key);
            return std::nullopt;
        }
    }
    // A copy, so the result outlives the parsed body it came from.
    return *result;
}

// The personal token is a secret like the access token: it never reaches
// the log or the screen, not even quoted in another field (a user name the
// service echoes it in).
void keep_shown_fields_clean(Json& info) {
    auto token = info.find("personalToken");
    if (token != info.end() && token->is_string())
        log::add_secret(token->get<std::string>());
    for (auto it = info.begin(); it != info.end(); ++it) {
        if (it.key() != "personalToken" && it->is_string())
            *it = log::redacted(it->get<std::string>());
    }
}

}  // namespace

std::optional<std::string> local_user_name() {
    // getpwuid() returns a pointer to storage that later calls may overwrite, so the name is
    // copied at once. getuid() gives the real user id, not the effective one.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_name != nullptr)
        return std::string(entry->pw_name);
    return std::nullopt;
}

VorlaUserManager::VorlaUserManager(VorlaHttpManager& http, config::ConfigManager* config)
    : http_(http), config_(config), logger_(log::get_logger("tavik.backend.vorla.services.user")) {}

boost::asio::awaitable<std::optional<Json>> VorlaUserManager::get_user_info() {
    // Fetch, login and the second fetch share one limit: the start-up check
    // and a question asked meanwhile wait on it.
    const auto deadline = std::chrono::steady_clock::now() + USER_INFO_TIMEOUT;
    if (auto info = co_await fetch_user_info(deadline))
        co_return info;
    if (last_status_ != HTTP_UNAUTHORIZED && last_status_ != HTTP_FORBIDDEN)
        co_return std::nullopt;
    logger_->info("令牌被拒绝 (HTTP {})，尝试登录", last_status_);
    if (!co_await login(deadline)) {
        logger_->warn("登录失败，无法获取用户信息");
        co_return std::nullopt;
    }
    co_return co_await fetch_user_info(deadline);
}

boost::asio::awaitable<std::optional<Json>> VorlaUserManager::fetch_user_info(
    std::chrono::steady_clock::time_point deadline) {
    last_status_ = 0;
    auto start = std::chrono::steady_clock::now();
    std::string url = "/api/user";
    try {
        auto request = http_.request("GET", "/api/user");
        request.timeouts->deadline = deadline;
        url = request.url;
        auto client = http_.get_client();
        auto response = co_await client->send(std::move(request));
        last_status_ = response.status;
        log::log_api_request(logger_, "GET", url, response.status, seconds_since(start));
        if (response.status != HTTP_OK) {
            logger_->warn("获取用户信息失败: API 调用失败，状态码: {}", response.status);
            co_return std::nullopt;
        }
        auto body = parse_json(response.body);
        if (!body) {
            logger_->warn("获取用户信息失败: 响应 JSON 格式无效");
            co_return std::nullopt;
        }
        auto info =
            checked_result(logger_, *body, {"userId", "userName", "isAdmin", "autoExecute"});
        if (!info)
            co_return std::nullopt;
        keep_shown_fields_clean(*info);
        logger_->info("用户信息: id={}, 名称={}, 自动执行={}, 管理员={}",
                      text_of((*info)["userId"]), text_of((*info)["userName"]),
                      text_of((*info)["autoExecute"]), text_of((*info)["isAdmin"]));
        co_return info;
    } catch (...) {
        log_call_failure(logger_, "获取用户信息失败", "GET", url, start);
    }
    co_return std::nullopt;
}

boost::asio::awaitable<bool> VorlaUserManager::login(
    std::chrono::steady_clock::time_point deadline) {
    auto start = std::chrono::steady_clock::now();
    std::string url = "/api/auth/login";
    try {
        http::Headers extra;
        if (auto name = local_user_name())
            extra.emplace_back("X-Remote-User", *name);
        else
            logger_->warn("无法确定本地用户名，登录请求不带 X-Remote-User");
        auto request = http_.request("GET", "/api/auth/login", extra);
        request.timeouts->deadline = deadline;
        url = request.url;
        auto client = http_.get_client();
        auto response = co_await client->send(std::move(request));
        log::log_api_request(logger_, "GET", url, response.status, seconds_since(start));
        if (response.status != HTTP_OK) {
            logger_->warn("登录失败: API 调用失败，状态码: {}", response.status);
            co_return false;
        }
        auto body = parse_json(response.body);
        if (!body) {
            logger_->warn("登录失败: 响应 JSON 格式无效");
            co_return false;
        }
        auto result = checked_result(logger_, *body, {"token"});
        if (!result)
            co_return false;
        const Json& token = (*result)["token"];
        if (!token.is_string() || token.get<std::string>().empty()) {
            logger_->warn("登录失败: token 无效");
            co_return false;
        }
        keep_token(token.get<std::string>());
        co_return true;
    } catch (...) {
        log_call_failure(logger_, "登录失败", "GET", url, start);
    }
    co_return false;
}

void VorlaUserManager::keep_token(const std::string& token) {
    // The token is the user's secret: only its length is ever logged.
    logger_->info("登录成功，获得令牌 (长度 {})", token.size());
    if (config_ == nullptr) {
        logger_->warn("没有配置管理器，令牌未保存到配置");
    } else {
        // Saving is optional, so its failure is caught here; otherwise login() would report false
        // and the token would not be installed below.
        try {
            config_->set_corvel_key(token);
        } catch (const std::exception& e) {
            // The token still serves this run; the next start logs in again.
            logger_->warn("保存令牌到配置失败: {}", e.what());
        }
    }
    // Outside the branches above, so the token is installed whether or not it was saved. The next
    // get_client() builds a client that carries it.
    http_.set_auth_token(token);
}

// Unlike get_user_info(), a refused token leads to no login here: a 401 simply gives false, and
// last_status_ is left alone.
boost::asio::awaitable<bool> VorlaUserManager::update_user_info(bool auto_execute) {
    auto start = std::chrono::steady_clock::now();
    std::string url = "/api/user";
    try {
        auto request = http_.request("POST", "/api/user", {{"Content-Type", "application/json"}});
        url = request.url;
        // The double braces make an object with one member, {"autoExecute":true}, and not a list.
        Json body = {{"autoExecute", auto_execute}};
        request.body = json_text(body);
        auto client = http_.get_client();
        auto response = co_await client->send(std::move(request));
        log::log_api_request(logger_, "POST", url, response.status, seconds_since(start),
                             {{"autoExecute", auto_execute ? "true" : "false"}});
        if (response.status == HTTP_OK)
            co_return true;
        // Falls through to the false at the end, as a logged exception does.
        logger_->warn("更新用户信息失败: API 调用失败，状态码: {}", response.status);
    } catch (...) {
        log_call_failure(logger_, "更新用户信息失败", "POST", url, start);
    }
    co_return false;
}

}  // namespace tavik::vorla
