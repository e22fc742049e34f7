/*
 * Checks a service address and access token, first by their form alone and then with one GET of
 * /api/user. A wrong scheme or a malformed token ends the check before any request is sent. After
 * that the transport, the HTTP status, the JSON body and the body's own code must be good in turn,
 * and the first that is not decides the translated message. Cancellation is passed on to the
 * caller instead of becoming a result.
 */
#include "tool/noska_connection.hpp"

#include <algorithm>
#include <stdexcept>

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "backend/endpoint_error.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/http/client.hpp"
#include "runtime/task_set.hpp"
#include "sys/text.hpp"
#include "sys/utf8.hpp"

namespace tavik::tool {

namespace asio = boost::asio;
namespace http = runtime::http;
using backend::error_text;
using sys::trim;

namespace {

// Plain range comparisons depend on no locale and need no cast for a negative char. Empty text
// passes, so is_valid_token_format settles the length first.
bool all_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The cut counts bytes and may split a multi-byte character, so the UTF-8 conversion comes after
// it. "sk-12345" gives "sk-12...".
std::string token_preview(std::string_view token) {
    if (token.size() <= TOKEN_PREVIEW_LENGTH)
        return sys::to_valid_utf8(token);
    return sys::to_valid_utf8(token.substr(0, TOKEN_PREVIEW_LENGTH)) + "...";
}

std::string handle_http_error(int status_code) {
    switch (status_code) {
        case HTTP_UNAUTHORIZED:
            return _("访问令牌无效或已过期");
        case HTTP_FORBIDDEN:
            return _("访问权限不足");
        case HTTP_NOT_FOUND:
            return _("API 接口不存在，请检查服务版本");
        default:
            return _("服务响应异常，状态码: {status_code}", {{"status_code", status_code}});
    }
}

// The service's `code` as the user should read it.
std::string code_text(const nlohmann::json& answer) {
    // A missing code reads the same as a JSON null. A string is taken out as it is, because dump()
    // would put quotes around it.
    auto code = answer.find("code");
    if (code == answer.end())
        return "null";
    return code->is_string() ? code->get<std::string>() : code->dump();
}

// Compared as a double so that 200 and 200.0 both pass. The string "200" does not; is_number()
// comes first because get<double>() throws on a string.
bool code_is_ok(const nlohmann::json& answer) {
    auto code = answer.find("code");
    return code != answer.end() && code->is_number() && code->get<double>() == HTTP_OK;
}

ConnectionValidationResult failure(std::string message) {
    return {false, std::move(message)};
}

}  // namespace

bool is_valid_token_format(std::string_view token) {
    token = trim(token);
    if (token.empty())
        return true;
    if (token.size() == TOKEN_HEX_LENGTH)
        return all_hex(token);
    // 35 characters less the 3 of the prefix leave exactly 32 for all_hex.
    return token.size() == TOKEN_LONG_TERM_LENGTH && token.starts_with(TOKEN_LONG_TERM_PREFIX) &&
           all_hex(token.substr(TOKEN_LONG_TERM_PREFIX.size()));
}

asio::awaitable<ConnectionValidationResult> validate_noska_connection(std::string base_url,
                                                                      std::string access_token) {
    auto logger = log::get_logger("tavik.tool.validators");
    if (!base_url.starts_with("http://") && !base_url.starts_with("https://"))
        co_return failure(_("服务 URL 必须以 http:// 或 https:// 开头"));
    if (!is_valid_token_format(access_token)) {
        logger->warn("访问令牌格式无效: {}", token_preview(access_token));
        co_return failure(_("访问令牌格式无效"));
    }
    while (!base_url.empty() && base_url.back() == '/')
        base_url.pop_back();

    http::ClientOptions options;
    // The whole check, not only each pause: a service that trickles a byte
    // now and then must not keep the user waiting for ever.
    options.timeouts = http::Timeouts::within(CONNECTION_CHECK_TIMEOUT);
    // The agent service is always reached with certificates verified; the
    // environment switches are for model endpoints only.
    options.verify_tls = true;
    http::HttpClient client(co_await asio::this_coro::executor, std::move(options));
    auto request = http::Request::get(base_url + "/api/user");
    // is_valid_token_format trimmed only its own view, so surrounding blanks are still here. A
    // blank token sends no Authorization header at all.
    auto token = trim(access_token);
    if (!token.empty())
        request.headers.emplace_back("Authorization", "Bearer " + std::string(token));

    // Filled by the handlers and dealt with after them, so both share the cancellation test and
    // the logging.
    std::exception_ptr error;
    try {
        auto response = co_await client.send(std::move(request));
        if (response.status != HTTP_OK)
            co_return failure(handle_http_error(response.status));
        // Parsing with exceptions off: malformed JSON comes back as a discarded value and gets its
        // own message.
        auto answer = nlohmann::json::parse(response.body, nullptr, false);
        if (answer.is_discarded())
            co_return failure(_("服务返回的数据格式不正确"));
        // Lands in the catch-all below, so valid JSON such as [] is logged and reported as a
        // general failure.
        if (!answer.is_object())
            throw std::runtime_error("the service answered with JSON that is not an object");
        if (!code_is_ok(answer))
            co_return failure(_("服务返回错误代码: {code}", {{"code", code_text(answer)}}));
        logger->info("Corvel 服务连接成功");
        co_return ConnectionValidationResult{true, _("连接成功")};
    } catch (const http::TransportError& e) {
        if (e.kind() == http::TransportErrorKind::connect ||
            e.kind() == http::TransportErrorKind::tls) {
            co_return failure(_("无法连接到服务，请检查 URL 和网络连接"));
        }
        if (e.kind() == http::TransportErrorKind::timeout)
            co_return failure(_("连接超时，请检查网络连接或服务状态"));
        error = std::current_exception();
    } catch (...) {
        error = std::current_exception();
    }
    // Has to come before the logging: a cancelled check says nothing about the connection, and an
    // ordinary result would hide the cancellation from the caller.
    if (runtime::is_cancellation(error))
        std::rethrow_exception(error);
    log::log_exception(logger, "验证 Corvel 连接时发生异常", error);
    co_return failure(_("连接验证失败: {error}", {{"error", error_text(error)}}));
}

}  // namespace tavik::tool
