/*
 * Lists the tool services page by page and activates them, one or all that are waiting. Each
 * request is built first, then handed to call(), which sends it, checks the status, parses the
 * body and lets a small reader function pick out the result. Failures of address, transport,
 * status and answer shape leave here as VorlaAPIError, so callers need one handler. call() writes
 * the API log line for failures only; a success is logged by the method that made the call, which
 * knows the counts and ids worth recording.
 */
#include "backend/vorla/services/mcp.hpp"

#include "backend/vorla/constants.hpp"
#include "backend/vorla/exceptions.hpp"
#include "runtime/task_set.hpp"
#include "sys/utf8.hpp"

namespace tavik::vorla {

namespace {

// A JSON answer whose shape does not fit; reported as a parsing error.
class ShapeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

Json parsed_body(const http::Response& response) {
    auto body = parse_json(response.body);
    if (!body)
        throw ShapeError("response is not JSON");
    return std::move(*body);
}

// Returns a reference into `body`, valid only while that lives. The checks must come before the
// last line, because operator[] on a const object requires the key to exist.
const Json& result_of(const Json& body) {
    if (!body.is_object() || !body.contains("result") || !body["result"].is_object())
        throw ShapeError("response has no result object");
    return body["result"];
}

// Sends one tool-service request. Transport and parsing failures, and
// answers other than 200, become VorlaAPIError with their API log line.
template <class Read>
auto call(VorlaHttpManager& http, const log::Logger& logger, http::Request request, Read read)
    -> boost::asio::awaitable<decltype(read(std::declval<const Json&>()))> {
    auto start = std::chrono::steady_clock::now();
    // Method and address are copied because the request is moved into send(), and the handlers
    // below still need both for their log lines.
    std::string method = request.method;
    std::string url = request.url;
    try {
        auto client = http.get_client();
        auto response = co_await client->send(std::move(request));
        if (response.status != HTTP_OK) {
            log::log_api_request(logger, method, url, response.status, seconds_since(start));
            // The body goes into the error text as received, apart from repairing bytes that are
            // not valid UTF-8.
            throw VorlaAPIError(response.status, sys::to_valid_utf8(response.body));
        }
        Json body = parsed_body(response);
        // Reading may meet a missing key or a wrong type. Rethrown as ShapeError inside the outer
        // try, it reaches the handler below: a result without "serviceId" thus ends as a
        // VorlaAPIError with status 500.
        try {
            // `body` dies with this frame, so `read` has to return values of its own, not
            // references into it.
            co_return read(body);
        } catch (const Json::exception& e) {
            throw ShapeError(e.what());
        }
    } catch (const http::TransportError& e) {
        log::log_exception(logger, "工具服务请求失败");
        log::log_api_request(logger, method, url, 500, seconds_since(start));
        throw VorlaAPIError(500, std::string("Network error: ") + e.what());
    } catch (const ShapeError& e) {
        log::log_exception(logger, "工具服务响应解析失败");
        log::log_api_request(logger, method, url, 500, seconds_since(start));
        throw VorlaAPIError(500, std::string("Data parsing error: ") + e.what());
    }
}

// Building a request can already fail on a bad base URL, before call() and its handlers are
// entered; this gives that failure the same error type.
http::Request with_url_error_as_api_error(VorlaHttpManager& http, std::string method,
                                          std::string_view path) {
    try {
        return http.request(std::move(method), path);
    } catch (const http::TransportError& e) {
        throw VorlaAPIError(500, std::string("Network error: ") + e.what());
    }
}

// The environment may carry a tool service's credentials: only its variable
// names are fit for the log.
std::string variable_names(const Json& env) {
    // An env with keys A and B gives "[ A B ]"; an empty one, or a value that is no object, gives
    // "[ ]".
    std::string names = "[";
    if (env.is_object()) {
        for (const auto& [name, value] : env.items())
            names += " " + name;
    }
    return names + " ]";
}

}  // namespace

VorlaMCPManager::VorlaMCPManager(VorlaHttpManager& http)
    : http_(http), logger_(log::get_logger("tavik.backend.vorla.services.mcp")) {}

boost::asio::awaitable<std::vector<MCPService>> VorlaMCPManager::fetch_page(int page) {
    auto request = with_url_error_as_api_error(http_, "GET", "/api/mcp");
    request.query = {{"page", std::to_string(page)}, {"keyword", ""}};
    // This copy has no query in it, which is why the page number is logged separately below.
    std::string url = request.url;
    auto start = std::chrono::steady_clock::now();
    auto services = co_await call(http_, logger_, std::move(request), [](const Json& body) {
        const Json& result = result_of(body);
        std::vector<MCPService> found;
        auto entries = result.find("services");
        // A result without "services" counts as an empty page, which ends the listing normally; a
        // "services" of another type is an error.
        if (entries == result.end())
            return found;
        if (!entries->is_array())
            throw ShapeError("services is not a list");
        // A Json exception from a single entry fails the whole page, since call() turns it into a
        // parsing error.
        for (const Json& entry : *entries)
            found.push_back(MCPService::from_api_response(entry));
        return found;
    });
    log::log_api_request(
        logger_, "GET", url, HTTP_OK, seconds_since(start),
        {{"page", std::to_string(page)}, {"service_count", std::to_string(services.size())}});
    co_return services;
}

boost::asio::awaitable<std::vector<MCPService>> VorlaMCPManager::get_mcp_services() {
    auto start = std::chrono::steady_clock::now();
    std::vector<MCPService> services;
    int page = 1;
    for (;; ++page) {
        auto found = co_await fetch_page(page);
        // A page that is not full is the last one. If the page size were 20, pages of 20 and 5
        // would take two requests, while 20 and 20 would take a third, empty one to find the end.
        bool last = found.size() < static_cast<std::size_t>(ITEMS_PER_PAGE);
        services.insert(services.end(), std::make_move_iterator(found.begin()),
                        std::make_move_iterator(found.end()));
        if (last)
            break;
        // Reaching the bound is not an error: what was gathered so far is returned. Both ways out
        // leave before ++page, so `page` is the number of pages fetched in the log line below.
        if (page == MAX_MCP_PAGES) {
            logger_->warn("工具服务列表已达到最大页数 {}，停止获取", MAX_MCP_PAGES);
            break;
        }
    }
    logger_->info("获取工具服务列表完成: {} 页, {} 个服务, 耗时 {:.3f}s", page, services.size(),
                  seconds_since(start));
    co_return services;
}

// `mcp_id` is a reference held across the suspension, so the caller's string must live until the
// awaitable has finished.
boost::asio::awaitable<std::string> VorlaMCPManager::activate_mcp(const std::string& mcp_id,
                                                                  bool active, Json mcp_env) {
    auto request = with_url_error_as_api_error(http_, "POST", "/api/mcp/" + path_segment(mcp_id));
    logger_->debug("激活工具服务请求: {} active={} mcpEnv={}", mcp_id, active,
                   variable_names(mcp_env));
    // The env is moved away here, so its names have to be logged before. With the default
    // arguments the body is {"active":true,"mcpEnv":{}}.
    Json body = {{"active", active}, {"mcpEnv", std::move(mcp_env)}};
    request.body = json_text(body);
    std::string url = request.url;
    auto start = std::chrono::steady_clock::now();
    // at() throws for a missing "serviceId", which call() reports as a parsing error; operator[]
    // would not be checked on a const object.
    std::string service_id =
        co_await call(http_, logger_, std::move(request),
                      [](const Json& body) { return text_of(result_of(body).at("serviceId")); });
    log::log_api_request(logger_, "POST", url, HTTP_OK, seconds_since(start),
                         {{"service_id", service_id}});
    co_return service_id;
}

boost::asio::awaitable<void> VorlaMCPManager::activate_all_mcp() {
    auto start = std::chrono::steady_clock::now();
    try {
        auto services = co_await get_mcp_services();
        std::erase_if(services, [](const MCPService& service) {
            return service.is_active || service.status != "ready";
        });
        if (services.empty()) {
            logger_->info("没有需要激活的工具服务");
            co_return;
        }
        // One after the other, with no undoing: if the second of three fails, the first stays
        // active and the third is not tried.
        for (const auto& service : services) {
            try {
                co_await activate_mcp(service.mcp_service_id);
            } catch (const VorlaAPIError& e) {
                logger_->error("激活工具服务失败: {} ({}): {}", service.name,
                               service.mcp_service_id, e.what());
                throw;
            }
        }
        logger_->info("已激活 {} 个工具服务, 耗时 {:.3f}s", services.size(), seconds_since(start));
    } catch (const VorlaAPIError&) {
        // Passed on as it is, so the status from the service survives; other exceptions get status
        // 500 below.
        throw;
    } catch (const std::exception& e) {
        // A cancellation may arrive as a std::exception too and must go on unchanged, or the
        // cancelled task would look like a failed activation.
        if (runtime::is_cancellation(std::current_exception()))
            throw;
        log::log_exception(logger_, "激活全部工具服务失败");
        throw VorlaAPIError(500, std::string("Activate all MCP error: ") + e.what());
    }
}

}  // namespace tavik::vorla
