/*
 * Checks an LLM or embedding configuration by sending real requests to the endpoint and judging
 * the answers. The LLM check sends a short chat first and, if that works, tries the tool-call
 * probes in order until one passes. The embedding check tries the OpenAI-style path, then the
 * MindIE one, and stops at the first that returns a vector. Request failures become results with a
 * message, while a cancellation is rethrown to the awaiting task.
 */
#include "tool/validators.hpp"

#include <exception>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "backend/endpoint_error.hpp"
#include "backend/openai_endpoint.hpp"
#include "config/ssl_verification.hpp"
#include "i18n/manager.hpp"
#include "runtime/http/client.hpp"
#include "runtime/task_set.hpp"
#include "tool/function_call_probes.hpp"

namespace tavik::tool {

namespace asio = boost::asio;
namespace http = runtime::http;
using backend::error_text;
using backend::OpenAIEndpoint;
using Json = nlohmann::json;

namespace {

constexpr const char* CHAT_PATH = "chat/completions";
constexpr const char* EMBEDDINGS_PATH = "embeddings";
constexpr const char* EMBED_PATH = "embed";
constexpr const char* SAMPLE_TEXT = "这是一个测试文本";
// Used when the caller sets no limit; this first chat only has to produce an answer, whatever its
// text.
constexpr int BASIC_CHAT_MAX_TOKENS = 10;

// The time-out bounds each pause and the whole check: a server that sends a
// byte now and then would otherwise keep the check running for ever.
http::Timeouts timeouts_of(std::chrono::seconds timeout) {
    return http::Timeouts::within(std::chrono::duration_cast<http::Duration>(timeout));
}

// Sampling settings go out only when the caller chose them; each probe
// brings its own token limit otherwise.
void add_settings(Json& body, const std::string& model, std::optional<int> max_tokens,
                  int default_max_tokens, std::optional<double> temperature) {
    // Called after a probe has built its body, so these values replace any model or max_tokens
    // already there. A caller's limit of 500 applies to the basic chat and the probes alike;
    // without one the basic chat sends 10. A missing temperature is not sent at all.
    body["model"] = model;
    body["max_tokens"] = max_tokens.value_or(default_max_tokens);
    if (temperature)
        body["temperature"] = *temperature;
}

bool has_choices(const Json& completion) {
    // The order matters: operator[] on a const Json must not be used with a missing key, so
    // contains() has to come first.
    return completion.is_object() && completion.contains("choices") &&
           completion["choices"].is_array() && !completion["choices"].empty();
}

// The length of a non-empty vector of numbers, or 0.
std::size_t vector_length(const Json& vector) {
    // 0 stands for "no usable vector": [0.1, 0.2, 0.3] gives 3, while an empty array or [0.1, "a"]
    // gives 0.
    if (!vector.is_array() || vector.empty())
        return 0;
    for (const auto& value : vector) {
        if (!value.is_number())
            return 0;
    }
    return vector.size();
}

Json basic_chat_request(const std::string& model, std::optional<int> max_tokens,
                        std::optional<double> temperature) {
    // Json::array keeps the single message inside a list, as the chat request needs.
    Json body = {{"messages", Json::array({{{"role", "user"}, {"content", "请回复'测试成功'"}}})}};
    add_settings(body, model, max_tokens, BASIC_CHAT_MAX_TOKENS, temperature);
    return body;
}

LLMValidationResult llm_success(std::string detected) {
    // supported and the message are worked out before detected is moved into the result. A model
    // without tool calls still validates; only the message and the support flag differ.
    bool supported = detected != FUNCTION_CALL_NONE;
    auto message = supported ? _("LLM 配置验证成功 - 支持工具调用，类型: {func_type}",
                                 {{"func_type", detected}})
                             : _("LLM 配置验证成功 - 不支持工具调用");
    return {true, std::move(message), FunctionCallSupport{supported, std::move(detected)}, {}};
}

// The text-embeddings-inference style takes no model name.
http::Request embed_request(const std::string& endpoint, const std::string& api_key) {
    auto request = http::Request::post(backend::join_url(endpoint, EMBED_PATH));
    request.json({{"inputs", SAMPLE_TEXT}, {"normalize", true}});
    // With an empty key the header is left out altogether, for servers that ask for no
    // authorization.
    if (!api_key.empty())
        request.headers.emplace_back("Authorization", "Bearer " + api_key);
    return request;
}

// Rethrows a cancellation: the task awaiting the check is gone.
void pass_on_cancellation(const std::exception_ptr& error) {
    // Called first wherever a caught error is handled, so that a cancelled check is neither logged
    // nor reported as a bad configuration.
    if (runtime::is_cancellation(error))
        std::rethrow_exception(error);
}

}  // namespace

// The choice about certificates is settled once here and used for both kinds of client.
APIValidator::APIValidator(std::optional<bool> verify_ssl)
    : logger_(log::get_logger("tavik.tool.validators")),
      verify_ssl_(config::should_verify_ssl(verify_ssl)) {
    logger_->debug("SSL 验证状态: {}", verify_ssl_);
}

// The strings are taken by value because the coroutine may resume after the caller's arguments are
// gone. The private helpers can take references, since the coroutine awaiting them keeps the
// values alive.
asio::awaitable<LLMValidationResult> APIValidator::validate_llm_config(
    std::string endpoint, std::string api_key, std::string model, std::chrono::seconds timeout,
    std::optional<int> max_tokens, std::optional<double> temperature) const {
    logger_->info("开始验证 LLM 配置 - 端点: {}, 模型: {}", endpoint, model);
    OpenAIEndpoint client(co_await asio::this_coro::executor, endpoint, api_key, verify_ssl_,
                          timeouts_of(timeout));

    Json basic = basic_chat_request(model, max_tokens, temperature);
    Json answer;
    std::exception_ptr error;
    try {
        answer = co_await client.post(CHAT_PATH, basic);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        pass_on_cancellation(error);
        logger_->warn("基本对话测试失败: {}", error_text(error));
        co_return LLMValidationResult{false, _("基本对话测试失败"), std::nullopt,
                                      error_text(error)};
    }
    // An answer without choices ends the check here, before any probe is sent.
    if (!has_choices(answer))
        co_return LLMValidationResult{false, _("对话响应为空"), std::nullopt, {}};

    std::string detected;
    // error is still null at this point, since a failed basic chat has already returned. What
    // arrives here is an error the probing let through.
    try {
        detected = co_await detect_function_call_type(client, model, max_tokens, temperature);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        pass_on_cancellation(error);
        log::log_exception(logger_, "LLM 配置验证失败", error);
        auto text = error_text(error);
        co_return LLMValidationResult{false, _("LLM 配置验证失败: {error}", {{"error", text}}),
                                      std::nullopt, text};
    }

    logger_->info("LLM 配置验证成功 - 工具调用类型: {}", detected);
    co_return llm_success(std::move(detected));
}

asio::awaitable<std::string> APIValidator::detect_function_call_type(
    OpenAIEndpoint& client, const std::string& model, std::optional<int> max_tokens,
    std::optional<double> temperature) const {
    // The order of the probes decides the result, as the first to pass gives its label. An
    // exception from passes() is handled like a failed request.
    for (const auto& probe : function_call_probes()) {
        Json body = probe.request();
        add_settings(body, model, max_tokens, probe.default_max_tokens, temperature);
        std::exception_ptr error;
        try {
            if (probe.passes(co_await client.post(CHAT_PATH, body)))
                co_return std::string(probe.label);
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            logger_->debug("工具调用探测 {} 未通过", probe.label);
            continue;
        }
        pass_on_cancellation(error);
        // A failure that escapes stops the probing and fails the whole LLM check; any other counts
        // as "not this type", and the next probe runs.
        if (probe.failure_escapes(error))
            std::rethrow_exception(error);
        logger_->debug("工具调用探测 {} 失败: {}", probe.label, error_text(error));
    }
    // Reached when no probe passed, which the caller reports as a success without tool calls.
    co_return std::string(FUNCTION_CALL_NONE);
}

asio::awaitable<EmbeddingValidationResult> APIValidator::validate_embedding_config(
    std::string endpoint, std::string api_key, std::string model,
    std::chrono::seconds timeout) const {
    logger_->info("开始验证 Embedding 配置 - 端点: {}", endpoint);
    const http::Timeouts limits = timeouts_of(timeout);
    std::string openai_failure;
    if (auto info =
            co_await validate_openai_embedding(endpoint, api_key, model, limits, openai_failure)) {
        // Braced initializers are evaluated from left to right, so info->dimension is read for the
        // message before info is moved.
        co_return EmbeddingValidationResult{true,
                                            _("OpenAI Embedding 配置验证成功 - 维度: {dimension}",
                                              {{"dimension", info->dimension}}),
                                            std::move(info),
                                            {}};
    }
    std::string mindie_failure;
    if (auto info = co_await validate_mindie_embedding(endpoint, api_key, limits, mindie_failure)) {
        co_return EmbeddingValidationResult{true,
                                            _("MindIE Embedding 配置验证成功 - 维度: {dimension}",
                                              {{"dimension", info->dimension}}),
                                            std::move(info),
                                            {}};
    }
    // Both texts are filled by now, because each helper sets its failure before returning nullopt.
    co_return EmbeddingValidationResult{
        false, _("无法连接到 Embedding 模型服务。"), std::nullopt,
        "/embeddings: " + openai_failure + "; /embed: " + mindie_failure};
}

// Returns nullopt with the reason in failure, which lets the caller go on to the other style.
asio::awaitable<std::optional<EmbeddingInfo>> APIValidator::validate_openai_embedding(
    const std::string& endpoint, const std::string& api_key, const std::string& model,
    const http::Timeouts& limits, std::string& failure) const {
    OpenAIEndpoint client(co_await asio::this_coro::executor, endpoint, api_key, verify_ssl_,
                          limits);
    Json request = {{"input", SAMPLE_TEXT}, {"model", model}};
    Json answer;
    std::exception_ptr error;
    try {
        answer = co_await client.post(EMBEDDINGS_PATH, request);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        pass_on_cancellation(error);
        log::log_exception(logger_, "OpenAI Embedding 配置验证失败", error);
        failure = error_text(error);
        co_return std::nullopt;
    }
    std::size_t dimension = 0;
    // Each level is checked before it is entered, because these accesses are outside the try block
    // and nlohmann throws on a wrong type. A missing "embedding" becomes null, which
    // vector_length() counts as 0.
    if (answer.is_object() && answer.contains("data") && answer["data"].is_array() &&
        !answer["data"].empty() && answer["data"][0].is_object()) {
        dimension = vector_length(answer["data"][0].value("embedding", Json()));
    }
    if (dimension == 0) {
        failure = "no embedding in the answer";
        co_return std::nullopt;
    }
    co_return EmbeddingInfo{std::string("openai"), dimension, dimension};
}

asio::awaitable<std::optional<EmbeddingInfo>> APIValidator::validate_mindie_embedding(
    const std::string& endpoint, const std::string& api_key, const http::Timeouts& limits,
    std::string& failure) const {
    http::ClientOptions options;
    options.verify_tls = verify_ssl_;
    options.timeouts = limits;
    http::HttpClient client(co_await asio::this_coro::executor, std::move(options));
    auto request = embed_request(endpoint, api_key);
    http::Response response;
    Json answer;
    std::exception_ptr error;
    try {
        response = co_await client.send(std::move(request));
        // Any other status leaves answer null, so the dimension below is 0 and the failure text
        // names the status.
        if (response.status == HTTP_OK)
            answer = response.json();
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        // The answer is an array with one vector per input.
        std::size_t dimension = answer.is_array() && !answer.empty() ? vector_length(answer[0]) : 0;
        // The answer [[0.1, 0.2]] gives dimension 2. A 200 answer of another shape is a failure
        // too and reads "HTTP 200".
        if (dimension > 0)
            co_return EmbeddingInfo{std::string("mindie"), dimension, dimension};
        failure = "HTTP " + std::to_string(response.status);
        co_return std::nullopt;
    }
    pass_on_cancellation(error);
    failure = error_text(error);
    // Rethrowing is the way to look inside an exception_ptr. A time-out is left out of the
    // exception log but still reaches the caller through failure; other types are caught and
    // ignored here because their text is already stored.
    bool timed_out = false;
    try {
        std::rethrow_exception(error);
    } catch (const http::TransportError& e) {
        timed_out = e.kind() == http::TransportErrorKind::timeout;
    } catch (...) {
    }
    if (!timed_out)
        log::log_exception(logger_, "MindIE Embedding 配置验证失败", error);
    co_return std::nullopt;
}

}  // namespace tavik::tool
