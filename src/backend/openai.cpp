/*
 * Streams chat answers from a chat-completions endpoint and keeps the conversation that gives each
 * prompt its context. get_llm_response() makes a RunningRequest current and starts a coroutine
 * that runs Session::answer(), which races exchange() against the request's interrupt timer.
 * exchange() posts the whole history, passes the text on piece by piece and appends the finished
 * answer. interrupt() and the running answer meet only in the RunningRequest: one timer carries
 * the signal in, the other reports the end back. On failure answer() decides whether the prompt
 * stays in the history.
 */
#include "backend/openai.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "backend/chat_chunks.hpp"
#include "backend/endpoint_error.hpp"
#include "backend/openai_endpoint.hpp"
#include "config/ssl_verification.hpp"
#include "log/manager.hpp"
#include "runtime/http/errors.hpp"
#include "runtime/task_set.hpp"

namespace tavik::backend {

namespace asio = boost::asio;
namespace http = runtime::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* CHAT_PATH = "chat/completions";
constexpr const char* MODELS_PATH = "models";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Only the connect limit is set; the other limits keep the defaults of http::Timeouts, so a long
// answer is not cut off here.
http::Timeouts client_timeouts() {
    http::Timeouts timeouts;
    timeouts.connect = std::chrono::duration_cast<http::Duration>(OPENAI_CONNECT_TIMEOUT);
    return timeouts;
}

// Keeps the history's order, which is the order the model reads the turns in. One user turn "hi"
// becomes [{"role":"user","content":"hi"}], and an empty history gives [] rather than null.
nlohmann::json to_json(const ConversationHistory& history) {
    auto messages = nlohmann::json::array();
    for (const auto& message : history)
        messages.push_back({{"role", message.role}, {"content", message.content}});
    return messages;
}

// The status for the API log line: the endpoint's own when it answered with
// an error, 500 when there was no answer at all.
int logged_status(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const http::HttpStatusError& e) {
        return e.status();
    } catch (...) {
        return 500;
    }
}

// Takes the name of each entry that has a string "id" and skips the rest:
// {"data":[{"id":"a"},{"id":7}]} gives the one model "a". A listing without a "data" array throws,
// so get_available_models() logs it as a failure instead of reporting zero models. contains() has
// to come before each [] because reading a missing key of a const JSON object is undefined.
std::vector<ModelInfo> models_of(const nlohmann::json& listing) {
    if (!listing.is_object() || !listing.contains("data") || !listing["data"].is_array())
        throw std::runtime_error("the model list has no \"data\" array");
    std::vector<ModelInfo> models;
    for (const auto& entry : listing["data"]) {
        if (entry.is_object() && entry.contains("id") && entry["id"].is_string())
            models.push_back(ModelInfo{entry["id"].get<std::string>()});
    }
    return models;
}

}  // namespace

// One answer in progress, as interrupt() sees it.
struct RunningRequest {
    // Both timers are set to a time that never comes, so they serve as signals: cancelling one
    // wakes whoever waits on it. A cancel reaches only waits that are already pending, which is
    // why the two flags record the same events for code that looks later.
    explicit RunningRequest(const asio::any_io_executor& executor)
        : interrupt(executor, Clock::time_point::max()),
          finished(executor, Clock::time_point::max()) {}
    asio::steady_timer interrupt;  // cancelled to interrupt the request
    asio::steady_timer finished;   // cancelled once the request has ended
    bool interrupted = false;      // also covers an interrupt before the answer began
    bool ended = false;
};

struct OpenAIClient::Session {
    Session(asio::any_io_executor executor, std::string base_url, std::string model,
            const std::string& api_key, bool verify_ssl)
        : executor(executor),
          model(std::move(model)),
          verify_ssl(verify_ssl),
          endpoint(executor, std::move(base_url), api_key, verify_ssl, client_timeouts()),
          logger(log::get_logger("tavik.backend.openai")) {}

    // `sending` lasts until the endpoint has accepted the request, `reading` from then on.
    // answer() uses it to decide what a cancelled prompt leaves in the history.
    enum class Phase { sending, reading };

    asio::awaitable<void> answer(std::shared_ptr<RunningRequest> request, std::string prompt,
                                 AnswerWriter& out);
    asio::awaitable<void> exchange(AnswerWriter& out, Clock::time_point started, Phase& phase);
    void remove_prompt(const std::string& prompt);

    asio::any_io_executor executor;
    std::string model;
    bool verify_ssl;
    OpenAIEndpoint endpoint;
    log::Logger logger;
    ConversationHistory history;
    // The request that interrupt() acts on; null when none is running.
    std::shared_ptr<RunningRequest> current;
};

namespace {

// Marks the request ended however the answer leaves, and wakes interrupt().
class RequestEnd {
  public:
    RequestEnd(std::shared_ptr<RunningRequest>& current, std::shared_ptr<RunningRequest> request)
        : current_(current), request_(std::move(request)) {}
    // The flag is set before the cancel, so that interrupt() finds `ended` true when it wakes. The
    // pointer is cleared only while it still names this request, because a newer prompt may have
    // taken its place.
    ~RequestEnd() {
        request_->ended = true;
        request_->finished.cancel();
        if (current_ == request_)
            current_.reset();
    }
    RequestEnd(const RequestEnd&) = delete;
    RequestEnd& operator=(const RequestEnd&) = delete;

  private:
    // Refers to Session::current, so the session has to outlive this object; the coroutine started
    // in get_llm_response() holds it by shared_ptr.
    std::shared_ptr<RunningRequest>& current_;
    std::shared_ptr<RunningRequest> request_;
};

}  // namespace

asio::awaitable<void> OpenAIClient::Session::answer(std::shared_ptr<RunningRequest> request,
                                                    std::string prompt, AnswerWriter& out) {
    // Built before the check below, so that a request interrupted early is marked as ended too.
    // That throw comes before the prompt joins the history, so nothing has to be taken out.
    RequestEnd end(current, request);
    if (request->interrupted)
        throw boost::system::system_error(asio::error::operation_aborted);
    auto started = Clock::now();
    logger->info("开始 OpenAI 流式聊天请求 - 模型: {}", model);
    history.push_back({"user", prompt});

    // The answer races the interrupt signal; whichever ends first cancels
    // the other, and a cancellation from the consumer reaches both.
    Phase phase = Phase::sending;
    // The group completes only when both operations have, even though the first to finish cancels
    // the other. exchange() can therefore hold references to `out` and `phase` in this frame.
    // Results come back as values: `error` is whatever exchange() threw, or null.
    auto [order, error, interrupt_ec] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, exchange(out, started, phase), asio::deferred),
            request->interrupt.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)interrupt_ec;
    // exchange() got through to its end, so the answer counts even if an interrupt arrived at the
    // last moment.
    if (!error)
        co_return;
    if (runtime::is_cancellation(error)) {
        // Stopped before the endpoint accepted it, the prompt stays as an
        // unanswered turn (like an empty answer); stopped while the answer
        // flowed, the turn is dropped whole rather than kept half answered.
        if (phase == Phase::reading) {
            logger->info("OpenAI 流式响应被中断");
            remove_prompt(prompt);
        }
        std::rethrow_exception(error);
    }
    // For errors other than a cancellation the phase does not matter: the prompt goes out of the
    // history, so sending it again does not double the turn.
    remove_prompt(prompt);
    try {
        std::rethrow_exception(error);
    } catch (...) {
        log::log_exception(logger, "OpenAI 流式聊天 API 请求失败");
    }
    log::log_api_request(logger, "POST", endpoint.url(CHAT_PATH), logged_status(error),
                         seconds_since(started),
                         {{"model", model}, {"stream", "true"}, {"error", error_text(error)}});
    std::rethrow_exception(error);
}

asio::awaitable<void> OpenAIClient::Session::exchange(AnswerWriter& out, Clock::time_point started,
                                                      Phase& phase) {
    // Taken before the first wait, since the history can change while the request is under way.
    // The count includes the new prompt: 1 for the first prompt, 3 for the second once the first
    // was answered.
    auto sent = history.size();
    nlohmann::json body = {{"model", model}, {"messages", to_json(history)}, {"stream", true}};
    auto lines = co_await endpoint.stream(CHAT_PATH, body);
    // stream() has returned, so the status was accepted. A cancellation from here on removes the
    // prompt.
    phase = Phase::reading;
    log::log_api_request(
        logger, "POST", endpoint.url(CHAT_PATH), 200, seconds_since(started),
        {{"model", model}, {"stream", "true"}, {"history_length", std::to_string(sent)}});

    // The text of every event at hand goes out as one piece before the next
    // read: pieces that came together are shown together, even when the
    // stream then stalls or breaks off.
    std::string answer;
    bool ended = false;
    http::EventStreamCheck shape(lines.status(), lines.header("Content-Type").value_or(""));
    ChunkLineReader chunks;
    // Each round takes the lines that have already arrived, writes their text as one piece and
    // only then waits for more. Chunks "Hel", "lo" and "!" that arrived together go out as
    // "Hello!".
    while (!ended) {
        std::string gathered;
        std::exception_ptr broken;
        try {
            while (auto line = lines.try_next_view()) {
                shape.check(*line);
                auto chunk = chunks.read(*line);
                if (chunk.kind == ChunkLine::Kind::done) {
                    ended = true;
                    break;
                }
                gathered += chunk.text;
            }
        } catch (...) {
            // The exception is kept rather than handled here because co_await is not allowed
            // inside a handler, and the text read before the bad line still has to be written.
            broken = std::current_exception();
        }
        if (!gathered.empty()) {
            // The copy comes first, as the move below leaves `gathered` without its text.
            answer += gathered;
            AnswerEvent piece = AnswerText{std::move(gathered)};
            co_await out.write(std::move(piece));
        }
        if (broken)
            std::rethrow_exception(broken);
        if (!ended) {
            // When fill() reports that nothing more comes, the loop ends just as after a done
            // line, and the text so far is kept as the answer.
            bool more = co_await lines.fill();
            ended = !more;
        }
    }
    // Reached only when no read or write threw, so a broken answer is never recorded. An answer
    // without text adds no assistant turn.
    if (!answer.empty()) {
        history.push_back({"assistant", std::move(answer)});
        logger->info("OpenAI 对话历史已更新，当前消息数: {}", history.size());
    }
}

// Looks at the last entry only and compares its text. If reset_conversation() emptied the history
// while the answer ran, nothing is removed, and a last entry with other text stays.
void OpenAIClient::Session::remove_prompt(const std::string& prompt) {
    if (!history.empty() && history.back().content == prompt)
        history.pop_back();
}

OpenAIClient::OpenAIClient(asio::any_io_executor executor, std::string base_url, std::string model,
                           std::string api_key, std::optional<bool> verify_ssl)
    : session_(std::make_shared<Session>(std::move(executor), std::move(base_url), std::move(model),
                                         api_key, config::should_verify_ssl(verify_ssl))) {
    session_->logger->debug("OpenAI 客户端 SSL 证书验证: {}",
                            session_->verify_ssl ? "启用" : "禁用");
    session_->logger->info("OpenAI 客户端已创建 - URL: {}, 模型: {}", session_->endpoint.base_url(),
                           session_->model);
}

OpenAIClient::~OpenAIClient() = default;

AnswerStream OpenAIClient::get_llm_response(std::string prompt) {
    // The request is current from here on, so an interrupt that comes before
    // the answer has begun still stops it.
    auto request = std::make_shared<RunningRequest>(session_->executor);
    // A new prompt replaces the current request, so interrupt() acts on the latest one.
    session_->current = request;
    return AnswerStream::start(session_->executor,
                               [session = session_, request, prompt = std::move(prompt)](
                                   AnswerWriter& out) -> asio::awaitable<void> {
                                   co_await session->answer(request, prompt, out);
                               });
}

// Signals the current request, then waits until its RequestEnd reports back or
// OPENAI_INTERRUPT_WAIT runs out. With no request, or one that has already ended, it returns at
// once.
asio::awaitable<void> OpenAIClient::interrupt() {
    auto request = session_->current;
    if (!request || request->ended) {
        session_->logger->debug("没有正在进行的 OpenAI 请求，无需中断");
        co_return;
    }
    session_->logger->info("正在中断 OpenAI 流式请求");
    // An answer that has not begun has no pending wait for the cancel to wake; it finds this flag
    // at its start instead.
    request->interrupted = true;
    request->interrupt.cancel();
    asio::steady_timer deadline(session_->executor, OPENAI_INTERRUPT_WAIT);
    co_await asio::experimental::make_parallel_group(request->finished.async_wait(asio::deferred),
                                                     deadline.async_wait(asio::deferred))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // A request that overran the deadline is dropped as well, so the next interrupt() does not
    // wait for it again. A prompt that became current during the wait is left in place.
    if (session_->current == request)
        session_->current.reset();
    // The group returns its outcome as values and does not throw, and no later wait would notice
    // that the caller cancelled interrupt() itself, so the state is asked directly.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
    if (request->ended) {
        session_->logger->info("OpenAI 流式请求已中断");
    } else {
        session_->logger->warn("等待 OpenAI 请求结束超时");
    }
}

// A cancellation is rethrown; other failures, including a malformed listing, are logged and become
// an empty list. A caller therefore cannot tell a failure from an endpoint that lists nothing.
asio::awaitable<std::vector<ModelInfo>> OpenAIClient::get_available_models() {
    auto started = Clock::now();
    auto url = session_->endpoint.url(MODELS_PATH);
    session_->logger->info("正在获取 OpenAI 模型列表: {}", url);
    std::exception_ptr error;
    try {
        auto models = models_of(co_await session_->endpoint.get(MODELS_PATH));
        log::log_api_request(session_->logger, "GET", url, 200, seconds_since(started),
                             {{"model_count", std::to_string(models.size())}});
        session_->logger->info("获取到 {} 个 OpenAI 模型", models.size());
        co_return models;
    } catch (...) {
        error = std::current_exception();
    }
    if (runtime::is_cancellation(error))
        std::rethrow_exception(error);
    try {
        std::rethrow_exception(error);
    } catch (...) {
        log::log_exception(session_->logger, "OpenAI 模型列表 API 请求失败");
    }
    log::log_api_request(session_->logger, "GET", url, logged_status(error), seconds_since(started),
                         {{"error", error_text(error)}});
    co_return std::vector<ModelInfo>{};
}

void OpenAIClient::reset_conversation() {
    session_->history.clear();
    session_->logger->info("OpenAI 对话历史已清空");
}

asio::awaitable<void> OpenAIClient::close() {
    // Nothing is awaited here. A failure is logged and passed on, so the caller still learns of
    // it.
    try {
        session_->endpoint.close();
    } catch (...) {
        log::log_exception(session_->logger, "关闭 OpenAI 客户端失败");
        throw;
    }
    session_->logger->info("OpenAI 客户端已关闭");
    co_return;
}

const std::string& OpenAIClient::model() const {
    return session_->model;
}

const std::string& OpenAIClient::base_url() const {
    return session_->endpoint.base_url();
}

bool OpenAIClient::verify_ssl() const {
    return session_->verify_ssl;
}

const ConversationHistory& OpenAIClient::conversation_history() const {
    return session_->history;
}

// Replaces the whole history; the next prompt is appended to it and sent with it.
void OpenAIClient::set_conversation_history(ConversationHistory history) {
    session_->history = std::move(history);
}

}  // namespace tavik::backend
