#include "backend/vorla/services/agent.hpp"

#include <stdexcept>

#include "backend/endpoint_error.hpp"
#include "backend/vorla/constants.hpp"

namespace tavik::vorla {

namespace {

// A page that ends the whole listing.
class PageFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Walks body -> "result" -> "applications" and gives null as soon as a level is missing or has the
// wrong type. The pointer refers into `body`, which must outlive it.
const Json* applications_of(const Json& body) {
    if (!body.is_object())
        return nullptr;
    auto result = body.find("result");
    if (result == body.end() || !result->is_object())
        return nullptr;
    auto applications = result->find("applications");
    if (applications == result->end() || !applications->is_array())
        return nullptr;
    return &*applications;
}

// `object` must already be known to be an object. A fractional number is truncated, so 12.9 gives
// 12; a numeric string gives the fallback.
long long integer_or(const Json& object, const char* key, long long fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<long long>() : fallback;
}

}  // namespace

VorlaAgentManager::VorlaAgentManager(VorlaHttpManager& http)
    : http_(http), logger_(log::get_logger("tavik.backend.vorla.services.agent")) {}

// `total_apps` is a reference held across suspension, so it must outlive the coroutine; the caller
// awaits directly and keeps it in its own frame.
boost::asio::awaitable<std::vector<VorlaAgent>> VorlaAgentManager::fetch_page(
    int page, long long& total_apps) {
    auto start = std::chrono::steady_clock::now();
    auto request = http_.request("GET", "/api/app");
    request.query.emplace_back("page", std::to_string(page));
    // Copied now because the request is moved into send() before the log line needs the URL.
    std::string url = request.url;
    auto client = http_.get_client();
    auto response = co_await client->send(std::move(request));
    // Logged ahead of the status check so that rejected pages leave an API log line too.
    log::log_api_request(logger_, "GET", url, response.status, seconds_since(start),
                         {{"page", std::to_string(page)}});
    if (response.status != HTTP_OK) {
        std::string reason = "API 调用失败，状态码: " + std::to_string(response.status);
        logger_->warn("获取第 {} 页智能体失败: {}", page, reason);
        throw PageFailure(reason);
    }
    auto body = parse_json(response.body);
    if (!body) {
        logger_->warn("获取第 {} 页智能体失败: 响应 JSON 格式无效", page);
        throw PageFailure("响应 JSON 格式无效");
    }
    const Json* applications = applications_of(*body);
    if (applications == nullptr) {
        logger_->warn("第 {} 页智能体列表格式无效", page);
        co_return std::vector<VorlaAgent>{};
    }
    // applications_of has proved the key present, so this non-const operator[] only looks it up.
    // An insertion could move the members and leave `applications` dangling.
    const Json& result = (*body)["result"];
    long long current_page = integer_or(result, "currentPage", page);
    if (page == 1)
        total_apps = integer_or(result, "totalApps", 0);
    std::vector<VorlaAgent> agents;
    for (const Json& entry : *applications) {
        if (!entry.is_object())
            continue;
        // The try sits inside the loop so that a field of the wrong type, such as a numeric
        // "name", costs one entry and not the page.
        try {
            auto agent = VorlaAgent::from_api_response(entry);
            // Missing fields arrive here as empty strings, since from_api_response does not reject
            // them.
            if (agent.app_id.empty() || agent.name.empty()) {
                logger_->debug("跳过不完整的智能体条目");
                continue;
            }
            agents.push_back(std::move(agent));
        } catch (const Json::exception& e) {
            logger_->warn("无法读取智能体条目: {}", e.what());
        }
    }
    logger_->debug("第 {} 页 (服务端页码 {}) 获得 {} 个智能体", page, current_page, agents.size());
    co_return agents;
}

boost::asio::awaitable<std::vector<VorlaAgent>> VorlaAgentManager::get_available_agents() {
    auto listing = co_await list_published_agents();
    co_return listing ? std::move(*listing) : std::vector<VorlaAgent>{};
}

boost::asio::awaitable<boost::system::result<std::vector<VorlaAgent>, std::string>>
VorlaAgentManager::list_published_agents() {
    auto start = std::chrono::steady_clock::now();
    std::vector<VorlaAgent> agents;
    long long total_apps = 0;
    std::optional<std::string> failure;
    try {
        for (int page = 1;; ++page) {
            auto found = co_await fetch_page(page, total_apps);
            bool last = found.size() < static_cast<std::size_t>(ITEMS_PER_PAGE);
            agents.insert(agents.end(), std::make_move_iterator(found.begin()),
                          std::make_move_iterator(found.end()));
            if (last)
                break;
            if (page == MAX_PAGES) {
                logger_->warn("智能体列表已达到最大页数 {}，停止获取", MAX_PAGES);
                break;
            }
        }
    } catch (...) {
        log_call_failure(logger_, "获取智能体列表失败", "GET", "/api/app", start);
        failure = backend::error_text(std::current_exception());
    }
    if (failure)
        co_return boost::system::result<std::vector<VorlaAgent>, std::string>(
            boost::system::in_place_error, std::move(*failure));
    std::size_t total = agents.size();
    std::erase_if(agents, [](const VorlaAgent& agent) { return !agent.published; });
    logger_->info("获取智能体列表完成: 耗时 {:.3f}s, 服务端总数 {}, 获得 {} 个, 已发布 {} 个",
                  seconds_since(start), total_apps, total, agents.size());
    co_return std::move(agents);
}

}  // namespace tavik::vorla
