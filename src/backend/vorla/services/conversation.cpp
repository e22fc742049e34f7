/*
 * Holds the current conversation id and performs the service's conversation calls. Creating,
 * listing and checking for records each describe their request and expected answer in a
 * CatalogueCall and leave sending, validation, logging and error translation to run(). Stopping
 * needs no answer body, so it sends its request directly. A newly created id is only returned; it
 * becomes the current one when it is passed to set_conversation_id.
 */
#include "backend/vorla/services/conversation.hpp"

#include <algorithm>
#include <functional>

#include "backend/vorla/constants.hpp"
#include "backend/vorla/exceptions.hpp"
#include "backend/vorla/models.hpp"
#include "sys/utf8.hpp"

namespace tavik::vorla {

namespace {

// One catalogue request and what its answer must hold: "result" -> `field`,
// passing `check`.
struct CatalogueCall {
    // Callers fill `method` and `path` by aggregate initialisation, as in {"POST",
    // "/api/conversation"}, so these two must remain the first members, in this order.
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::optional<std::string> body;
    http::Headers extra_headers;
    std::string field;
    // Rejects a value by throwing VorlaAPIError. It runs before success_extras, which may
    // therefore rely on the type it has verified. Both functions must be set: calling an empty
    // std::function throws std::bad_function_call, which run() does not translate.
    std::function<void(const Json&)> check;
    // The API log line's extras on success.
    std::function<log::LogExtras(const Json&)> success_extras;
    // Starts the message of a transport failure.
    std::string failure;
};

const http::Headers JSON_ACCEPT = {{"Accept", "application/json, text/plain, */*"}};

// Null is refused as well, so a field that is present but null does not pass for an empty list.
void require_list(const Json& value, const std::string& field) {
    if (!value.is_array())
        throw VorlaAPIError(500, field + " field is not a list");
}

// Returns a reference into `body`. The contains() checks are required, because operator[] on a
// const JSON object has undefined behaviour for a missing key. Status 500 marks answers rejected
// here, even though the HTTP status was 200.
const Json& checked_field(const Json& body, const std::string& field) {
    if (!body.is_object() || !body.contains("result"))
        throw VorlaAPIError(500, "Invalid API response format");
    const Json& result = body["result"];
    if (!result.is_object() || !result.contains(field))
        throw VorlaAPIError(500, "Missing " + field + " in response");
    return result[field];
}

// Every failure writes one API log line and ends as VorlaAPIError.
boost::asio::awaitable<Json> run(VorlaHttpManager& http, const log::Logger& logger,
                                 const CatalogueCall& call) {
    // `call` is held by reference across the suspension; callers keep it in their own frame and
    // await at once.
    auto start = std::chrono::steady_clock::now();
    // Begins as the bare path so the handlers below have something to log if building the request
    // throws.
    std::string url = call.path;
    try {
        auto request = http.request(call.method, call.path, call.extra_headers);
        url = request.url;
        // Assignment, not appending: query and body of the call replace whatever the request held.
        request.query = call.query;
        request.body = call.body;
        auto client = http.get_client();
        auto response = co_await client->send(std::move(request));
        // Thrown inside the try on purpose, so the handler below logs it: a 404 is logged and
        // rethrown with status 404, with the answer's body as message.
        if (response.status != HTTP_OK)
            throw VorlaAPIError(response.status, sys::to_valid_utf8(response.body));
        auto body = parse_json(response.body);
        if (!body)
            throw VorlaAPIError(500, "Invalid JSON response");
        // A copy, because the value is returned after `body` is gone.
        Json value = checked_field(*body, call.field);
        call.check(value);
        log::log_api_request(logger, call.method, url, response.status, seconds_since(start),
                             call.success_extras(value));
        co_return value;
    } catch (const VorlaAPIError& e) {
        log::log_api_request(logger, call.method, url, e.status_code(), seconds_since(start),
                             {{"error", e.message()}});
        throw;
    } catch (const http::TransportError& e) {
        // No HTTP status exists when the transport fails, so 500 takes its place in the log line
        // and in the exception.
        log::log_exception(logger, call.failure);
        log::log_api_request(logger, call.method, url, 500, seconds_since(start),
                             {{"error", e.what()}});
        throw VorlaAPIError(500, call.failure + ": " + e.what());
    }
}

}  // namespace

VorlaConversationManager::VorlaConversationManager(VorlaHttpManager& http)
    : http_(http), logger_(log::get_logger("tavik.backend.vorla.services.conversation")) {}

void VorlaConversationManager::set_conversation_id(const std::string& conversation_id) {
    // An empty id does not clear the current one, so a stream event without "conversationId" does
    // no harm when its id is passed on; clearing takes reset_conversation. An unset optional
    // compares unequal to any string, so the first id is stored.
    if (conversation_id.empty() || conversation_id == conversation_id_)
        return;
    logger_->info("会话 ID 变更: {} -> {}", conversation_id_.value_or("空"), conversation_id);
    conversation_id_ = conversation_id;
}

void VorlaConversationManager::reset_conversation() {
    if (conversation_id_)
        logger_->info("清除会话 ID: {}", *conversation_id_);
    conversation_id_.reset();
}

// Leaves the stored id in place, so the same conversation can be continued afterwards. Having no
// conversation or no open client is a normal outcome, not an error.
boost::asio::awaitable<void> VorlaConversationManager::stop_conversation() {
    if (!conversation_id_) {
        logger_->debug("没有进行中的会话，无需停止");
        co_return;
    }
    if (!http_.has_open_client()) {
        logger_->debug("HTTP 客户端未打开，不发送停止请求");
        co_return;
    }
    // Declared outside the try because the status is examined after it.
    http::Response response;
    try {
        auto request = http_.request("POST", "/api/stop");
        auto client = http_.get_client();
        response = co_await client->send(std::move(request));
    } catch (const http::TransportError& e) {
        log::log_exception(logger_, "停止会话失败");
        throw VorlaAPIError(500, std::string("Failed to stop conversation: ") + e.what());
    }
    if (response.status != HTTP_OK)
        throw VorlaAPIError(response.status, sys::to_valid_utf8(response.body));
    logger_->info("已停止会话: {}", *conversation_id_);
}

// `llm_id` is taken by value so that the coroutine frame owns it across suspension.
boost::asio::awaitable<std::string> VorlaConversationManager::create_conversation(
    std::string llm_id) {
    CatalogueCall call{"POST", "/api/conversation"};
    if (!llm_id.empty())
        call.query.emplace_back("llm_id", llm_id);
    call.body = "{}";
    call.field = "conversationId";
    // Guarantees that a successful call never returns an empty id, which set_conversation_id would
    // silently ignore.
    call.check = [](const Json& id) {
        if (!id.is_string() || id.get<std::string>().empty())
            throw VorlaAPIError(500, "Empty conversationId received");
    };
    call.success_extras = [](const Json& id) {
        return log::LogExtras{{"conversation_id", id.get<std::string>()}};
    };
    call.failure = "Failed to create conversation";
    Json id = co_await run(http_, logger_, call);
    co_return id.get<std::string>();
}

// Returns the ids newest first. The logged count is that of the raw list, before incomplete items
// are dropped.
boost::asio::awaitable<std::vector<std::string>> VorlaConversationManager::get_conversation_list() {
    CatalogueCall call{"GET", "/api/conversation"};
    call.extra_headers = JSON_ACCEPT;
    call.field = "conversations";
    call.check = [](const Json& list) { require_list(list, "conversations"); };
    call.success_extras = [](const Json& list) {
        return log::LogExtras{{"conversation_count", std::to_string(list.size())}};
    };
    call.failure = "Failed to get conversation list";
    Json list = co_await run(http_, logger_, call);
    // Sorting pointers avoids copying the items; they refer into `list`, which must stay unchanged
    // until the ids are read.
    std::vector<const Json*> complete;
    for (const Json& item : list) {
        // Both keys must be present because the const operator[] calls below do not tolerate a
        // missing one.
        if (item.is_object() && item.contains("conversationId") && item.contains("createdTime"))
            complete.push_back(&item);
    }
    // JSON values order numbers by value and texts lexically, as sent.
    std::stable_sort(complete.begin(), complete.end(), [](const Json* a, const Json* b) {
        // The operands are swapped for descending order: times 100, 300, 200 come out as 300, 200,
        // 100. With the stable sort, equal times keep the service's order.
        return (*b)["createdTime"] < (*a)["createdTime"];
    });
    std::vector<std::string> ids;
    for (const Json* item : complete) {
        // text_of also accepts ids that are not strings, so a numeric 42 becomes "42".
        ids.push_back(text_of((*item)["conversationId"]));
    }
    co_return ids;
}

boost::asio::awaitable<bool> VorlaConversationManager::is_conversation_empty(
    std::string conversation_id) {
    CatalogueCall call{"GET", "/api/record/" + path_segment(conversation_id)};
    call.extra_headers = JSON_ACCEPT;
    call.field = "records";
    // Needed for the result to mean anything: empty() is true for JSON null, so a null "records"
    // would otherwise read as an empty conversation.
    call.check = [](const Json& records) { require_list(records, "records"); };
    call.success_extras = [](const Json& records) {
        return log::LogExtras{{"records_count", std::to_string(records.size())},
                              {"is_empty", records.empty() ? "true" : "false"}};
    };
    call.failure = "Failed to check conversation records";
    Json records = co_await run(http_, logger_, call);
    co_return records.empty();
}

}  // namespace tavik::vorla
