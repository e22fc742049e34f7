#include "backend/vorla/services/model.hpp"

#include "backend/vorla/constants.hpp"
#include "backend/vorla/exceptions.hpp"
#include "sys/utf8.hpp"

namespace tavik::vorla {

namespace {

// A missing key and an explicit null both give nothing; a value of another type makes get() throw,
// which the callers let through.
template <class T>
std::optional<T> optional_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return it->get<T>();
}

// Nothing for an entry that is no model; a value of the wrong type makes
// one, not the whole listing.
std::optional<backend::ModelInfo> model_info(const Json& entry) try {
    if (!entry.is_object())
        return std::nullopt;
    auto llm_id = optional_member<std::string>(entry, "llmId");
    if (!llm_id || llm_id->empty())
        return std::nullopt;
    backend::ModelInfo info;
    auto name = optional_member<std::string>(entry, "modelName");
    info.model_name = name && !name->empty() ? *name : *llm_id;
    info.llm_id = llm_id;
    info.llm_description = optional_member<std::string>(entry, "llmDescription");
    info.llm_type = backend::ModelInfo::parse_llm_types(
        optional_member<std::vector<std::string>>(entry, "llmType")
            .value_or(std::vector<std::string>{}));
    info.max_tokens = optional_member<long long>(entry, "maxTokens");
    return info;
} catch (const Json::exception&) {
    return std::nullopt;
}

// Fills `listing` from a listing answer, or says why it is no usable list.
// Throws for a body that is not JSON.
std::optional<std::string> read_models(const http::Response& response, ModelListing& listing) {
    if (response.status != HTTP_OK)
        return "API 调用失败";
    Json body = Json::parse(response.body);
    if (!body.is_object() || !body.contains("result"))
        return "响应格式无效";
    if (!body["result"].is_array())
        return "result字段不是数组";
    for (const Json& entry : body["result"]) {
        if (auto info = model_info(entry))
            listing.models.push_back(std::move(*info));
        else
            ++listing.skipped;
    }
    return std::nullopt;
}

}  // namespace

VorlaModelManager::VorlaModelManager(VorlaHttpManager& http, AdminCheck is_admin)
    : http_(http),
      is_admin_(std::move(is_admin)),
      logger_(log::get_logger("tavik.backend.vorla.services.model")) {}

// Refuses when no check was configured, so a forgotten check closes the administrator calls
// instead of opening them. The check is asked on each call and its answer is not kept, so a
// changed role counts from the next call on.
void VorlaModelManager::require_admin() const {
    if (!is_admin_) {
        logger_->warn("未配置权限检查，拒绝访问管理员接口");
        throw VorlaPermissionError("未配置权限检查，无法访问管理员接口");
    }
    if (!is_admin_()) {
        logger_->warn("当前用户不是管理员，拒绝访问管理员接口");
        throw VorlaPermissionError("需要管理员权限才能执行此操作");
    }
}

boost::asio::awaitable<std::vector<backend::ModelInfo>> VorlaModelManager::get_available_models() {
    ModelListing listing = co_await list_models();
    co_return std::move(listing.models);
}

boost::asio::awaitable<ModelListing> VorlaModelManager::list_models() {
    auto start = std::chrono::steady_clock::now();
    std::string url = "/api/llm/provider";
    ModelListing listing;
    try {
        auto request = http_.request("GET", "/api/llm/provider");
        url = request.url;
        auto client = http_.get_client();
        auto response = co_await client->send(std::move(request));
        if (auto problem = read_models(response, listing)) {
            log::log_api_request(logger_, "GET", url, response.status, seconds_since(start),
                                 {{"error", *problem}});
            logger_->warn("获取模型列表失败: {}", *problem);
        } else {
            log::log_api_request(logger_, "GET", url, response.status, seconds_since(start),
                                 {{"model_count", std::to_string(listing.models.size())}});
            logger_->info("获取到 {} 个模型", listing.models.size());
            if (listing.skipped > 0)
                logger_->warn("模型列表中有 {} 个无效条目，已跳过", listing.skipped);
        }
    } catch (...) {
        log_call_failure(logger_, "获取模型列表失败", "GET", url, start);
        listing = {};
    }
    co_return listing;
}

// Takes the call by value, so its strings live in the coroutine's frame across the suspension, and
// the reference to `failure` stays valid.
boost::asio::awaitable<void> VorlaModelManager::write(AdminWrite call) {
    auto start = std::chrono::steady_clock::now();
    const std::string& failure = call.failure;
    std::string method = call.method;
    std::string url = call.path;
    http::Response response;
    try {
        auto request = http_.request(call.method, call.path);
        url = request.url;
        // Only query and body are moved out; path, failure and extras are still read afterwards.
        request.query = std::move(call.query);
        request.body = std::move(call.body);
        auto client = http_.get_client();
        response = co_await client->send(std::move(request));
    } catch (const http::TransportError& e) {
        log::log_exception(logger_, failure);
        log::log_api_request(logger_, method, url, 500, seconds_since(start));
        throw VorlaAPIError(500, std::string("请求异常: ") + e.what());
    }
    // Written before the status check, so a rejected change gets its line as well.
    log::log_api_request(logger_, method, url, response.status, seconds_since(start), call.extras);
    if (response.status != HTTP_OK) {
        logger_->error("{}: {} {} HTTP {}, 响应: {}", failure, method, url, response.status,
                       sys::to_valid_utf8(response.body));
        // The exception names just the failure and the status, as in "删除大模型失败: HTTP 404"; the
        // answer's body stays in the log.
        throw VorlaAPIError(response.status, failure + ": HTTP " + std::to_string(response.status));
    }
}

boost::asio::awaitable<bool> VorlaModelManager::create_or_update_model(
    const backend::LLMConfig& config) {
    // This runs inside the coroutine, so a refusal reaches the caller at co_await, not when the
    // function is called.
    require_admin();
    // The body holds the model endpoint's key, so it is never logged.
    AdminWrite call{.method = "PUT",
                    .path = "/api/llm",
                    .body = json_text(config.to_api_dict()),
                    .failure = "创建/更新大模型失败",
                    .extras = {{"llm_id", config.id.value_or("")}}};
    co_await write(std::move(call));
    // The result is true whenever there is one; failures arrive as exceptions.
    co_return true;
}

// The id travels as a query parameter, not as a part of the path, so it does not go through
// path_segment().
boost::asio::awaitable<bool> VorlaModelManager::delete_model(const std::string& llm_id) {
    require_admin();
    AdminWrite call{.method = "DELETE",
                    .path = "/api/llm",
                    .query = {{"llmId", llm_id}},
                    .failure = "删除大模型失败",
                    .extras = {{"llm_id", llm_id}}};
    co_await write(std::move(call));
    co_return true;
}

boost::asio::awaitable<std::optional<backend::LLMConfig>> VorlaModelManager::get_model_config(
    const std::string& llm_id) {
    // Stays outside the try block: the catch-all handler below would log a refusal and turn it
    // into an empty result.
    require_admin();
    auto start = std::chrono::steady_clock::now();
    std::string url = "/api/llm/config";
    try {
        auto request = http_.request("GET", "/api/llm/config");
        request.query.emplace_back("llmId", llm_id);
        url = request.url;
        auto client = http_.get_client();
        auto response = co_await client->send(std::move(request));
        std::optional<std::string> problem;
        Json body;
        // The body is parsed only in the second branch, after the status proved to be 200. The
        // order of the checks also matters for body["result"], which is looked up only once the
        // key is known to exist.
        if (response.status != HTTP_OK) {
            problem = "API 调用失败";
        } else if (body = Json::parse(response.body);
                   !body.is_object() || !body.contains("result")) {
            problem = "响应格式无效";
        } else if (!body["result"].is_object()) {
            problem = "result字段不是对象";
        }
        log::log_api_request(logger_, "GET", url, response.status, seconds_since(start),
                             {{"llm_id", llm_id}, {"error", problem.value_or("")}});
        if (problem) {
            logger_->warn("获取模型配置失败: {}", *problem);
            co_return std::nullopt;
        }
        // Inside the try block, so an exception while converting the result is logged and gives an
        // empty answer too.
        co_return backend::LLMConfig::from_api_response(body["result"]);
    } catch (...) {
        log_call_failure(logger_, "获取模型配置失败", "GET", url, start);
    }
    co_return std::nullopt;
}

boost::asio::awaitable<bool> VorlaModelManager::update_global_setting(
    const backend::LLMGlobalSetting& setting) {
    require_admin();
    // Serialised once, so the logged text is the one that is sent; it must be logged before it is
    // moved into the call.
    std::string body = json_text(setting.to_api_dict());
    logger_->debug("修改全局设置: {}/api/llm/setting {}", http_.base_url(), body);
    AdminWrite call{.method = "PUT",
                    .path = "/api/llm/setting",
                    .body = std::move(body),
                    .failure = "修改全局设置失败"};
    co_await write(std::move(call));
    co_return true;
}

}  // namespace tavik::vorla
