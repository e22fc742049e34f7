/*
 * Sends prompts and tool-step replies to a chat service and streams the answers back.
 * get_llm_response() and send_mcp_response() build their request with chat_request() and pass it
 * to chat(), whose coroutine runs Session::stream_answer(). The conversation id reported during an
 * answer is stored in the Session and goes into the next request, so no history is sent. The other
 * managers are built on first use over the same HTTP manager. The getters for user data give empty
 * or false values until ensure_user_info_loaded() has succeeded.
 */
#include "backend/vorla/client.hpp"

#include "backend/vorla/constants.hpp"
#include "backend/vorla/exceptions.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "runtime/task_set.hpp"
#include "sys/utf8.hpp"

namespace tavik::vorla {

namespace {

template <class T, class... Args>
T& made_on_first_use(std::unique_ptr<T>& slot, Args&&... args) {
    // The arguments count only on the call that builds the object; later calls ignore them and
    // return the same one.
    if (!slot)
        slot = std::make_unique<T>(std::forward<Args>(args)...);
    return *slot;
}

// Matches by prefix, so "zh_CN" gives "zh"; a locale that does not begin with "zh" gives "en".
std::string chat_language() {
    return i18n::get_locale().starts_with("zh") ? "zh" : "en";
}

// The whole remaining body of an answer, lines joined by LF.
boost::asio::awaitable<std::string> read_body(http::LineStream& lines) {
    std::string body;
    bool first = true;
    while (auto line = co_await lines.next()) {
        // exchange() yields true for the first line only, so the separator goes between lines and
        // blank lines survive: "a", "" and "b" become "a", an empty line and "b".
        if (!std::exchange(first, false))
            body += '\n';
        body += *line;
    }
    co_return sys::to_valid_utf8(body);
}

// A request refused before sending still answers as a stream, whose first
// read reports `error`.
backend::AnswerStream failed_stream(const boost::asio::any_io_executor& executor,
                                    VorlaAPIError error) {
    return backend::AnswerStream::start(
        executor, [error](backend::AnswerWriter&) -> boost::asio::awaitable<void> {
            throw error;
            // Never reached, but it makes the lambda a coroutine. Without it the throw would
            // happen when the lambda is called, not when the coroutine runs.
            co_return;
        });
}

std::string headers_for_log(const http::Headers& headers) {
    std::string text;
    for (const auto& [name, value] : headers) {
        // This header carries the credential, so it is left out of the log text.
        if (http::same_header_name(name, "Authorization"))
            continue;
        text += name + ": " + value + "; ";
    }
    return text;
}

}  // namespace

struct VorlaChatClient::Session {
    Session(boost::asio::any_io_executor executor, std::string base_url, std::string token)
        : http(executor, std::move(base_url), std::move(token)) {}

    // Has to stay declared before `conversation`, which is initialised from it; members are built
    // in the order of their declaration.
    VorlaHttpManager http;
    VorlaConversationManager conversation{http};
    VorlaStreamProcessor decoder;
    log::Logger logger = log::get_logger("tavik.backend.vorla.client");

    boost::asio::awaitable<void> stream_answer(const VorlaChatRequest& request,
                                               backend::AnswerWriter& out);
};

std::string missing_chat_model_guidance() {
    std::string text = _("未配置 Chat 模型") + "\n\n" + _("配置步骤") + ":";
    const std::string steps[] = {
        _("按 Ctrl+S 打开设置"),
        _("确认后端为 Corvel"),
        _("点击 \"更改用户设置\" 按钮"),
        _("切换到 \"大模型设置\" 标签页"),
        _("使用 ↑↓ 键选择模型，空格激活，回车保存"),
    };
    // Raised before use, so the steps are numbered from 1.
    int number = 0;
    for (const auto& step : steps)
        text += "\n  " + std::to_string(++number) + ". " + step;
    return text;
}

VorlaChatClient::VorlaChatClient(boost::asio::any_io_executor executor, std::string base_url,
                                 std::string token, config::ConfigManager* config)
    : executor_(executor),
      config_(config),
      session_(std::make_shared<Session>(executor, std::move(base_url), std::move(token))),
      logger_(session_->logger) {
    logger_->info("创建 Corvel 客户端: {}", session_->http.base_url());
}

VorlaHttpManager& VorlaChatClient::http_manager() {
    return session_->http;
}

VorlaUserManager& VorlaChatClient::user_manager() {
    return made_on_first_use(user_manager_, session_->http, config_);
}

VorlaModelManager& VorlaChatClient::model_manager() {
    // The admin check is passed as a function so that it reads the user info at the time of
    // asking. A plain value would stay false if this manager were built before the info was
    // loaded.
    return made_on_first_use(model_manager_, session_->http, [this] { return is_admin(); });
}

VorlaAgentManager& VorlaChatClient::agent_manager() {
    return made_on_first_use(agent_manager_, session_->http);
}

VorlaConversationManager& VorlaChatClient::conversation_manager() {
    return session_->conversation;
}

VorlaMCPManager& VorlaChatClient::mcp_manager() {
    return made_on_first_use(mcp_manager_, session_->http);
}

const std::string& VorlaChatClient::auth_token() const {
    return session_->http.auth_token();
}

void VorlaChatClient::set_auth_token(std::string token) {
    session_->http.set_auth_token(std::move(token));
}

std::string VorlaChatClient::conversation_id() const {
    return session_->conversation.get_conversation_id();
}

// An empty id means no agent. The id goes into requests built from now on; one already handed to
// chat() keeps its own copy.
void VorlaChatClient::set_current_agent(std::string agent_id) {
    current_agent_id_ = std::move(agent_id);
    if (current_agent_id_.empty())
        logger_->info("当前智能体: 无智能体");
    else
        logger_->info("当前智能体: {}", current_agent_id_);
}

// Loaded info is kept, so later calls return at once. A failed attempt leaves `user_info_` empty,
// and the next call tries again.
boost::asio::awaitable<bool> VorlaChatClient::ensure_user_info_loaded() {
    if (user_info_)
        co_return true;
    user_info_ = co_await user_manager().get_user_info();
    if (!user_info_) {
        logger_->warn("无法加载用户信息");
        co_return false;
    }
    logger_->info("已加载用户信息: id={}, 名称={}", get_user_id().value_or(""), get_user_name());
    co_return true;
}

// Returns a copy of the field, or nothing when no info is loaded or the key is missing. A field
// that is present but null does come back, so callers check the type themselves.
std::optional<Json> VorlaChatClient::user_field(const char* key) const {
    if (!user_info_ || !user_info_->contains(key))
        return std::nullopt;
    return (*user_info_)[key];
}

std::string VorlaChatClient::get_personal_token() const {
    auto token = user_field("personalToken");
    return token && token->is_string() ? token->get<std::string>() : "";
}

std::optional<std::string> VorlaChatClient::get_user_id() const {
    auto id = user_field("userId");
    // A null id is treated like a missing one, so it does not turn up as text.
    if (!id || id->is_null())
        return std::nullopt;
    return text_of(*id);
}

std::string VorlaChatClient::get_user_name() const {
    auto name = user_field("userName");
    return name && name->is_string() ? name->get<std::string>() : "";
}

// Only a JSON true counts. A missing field, the string "true" or the number 1 gives false.
bool VorlaChatClient::get_auto_execute_status() const {
    auto value = user_field("autoExecute");
    return value && value->is_boolean() && value->get<bool>();
}

// Follows the same strict rule, so the user is not an admin until the loaded info says so.
bool VorlaChatClient::is_admin() const {
    auto value = user_field("isAdmin");
    return value && value->is_boolean() && value->get<bool>();
}

boost::asio::awaitable<void> VorlaChatClient::activate_all_mcp_services() {
    co_await mcp_manager().activate_all_mcp();
}

boost::asio::awaitable<bool> VorlaChatClient::update_user_info(bool auto_execute) {
    bool updated = co_await user_manager().update_user_info(auto_execute);
    // The cached copy follows only after the service took the change, so get_auto_execute_status()
    // does not run ahead of it. With nothing loaded there is no copy to change.
    if (updated && user_info_)
        (*user_info_)["autoExecute"] = auto_execute;
    co_return updated;
}

boost::asio::awaitable<std::vector<VorlaAgent>> VorlaChatClient::get_available_agents() {
    return agent_manager().get_available_agents();
}

boost::asio::awaitable<backend::AgentListing> VorlaChatClient::list_agents() {
    auto listed = co_await agent_manager().list_published_agents();
    // The error is returned as a value, so the caller can tell a failed listing from an empty one.
    if (!listed)
        co_return backend::AgentListing(boost::system::in_place_error, listed.error());
    std::vector<backend::AgentInfo> agents;
    agents.reserve(listed->size());
    for (auto& agent : *listed)
        agents.push_back({std::move(agent.app_id), std::move(agent.name)});
    co_return std::move(agents);
}

boost::asio::awaitable<std::vector<backend::ModelInfo>> VorlaChatClient::get_available_models() {
    return model_manager().get_available_models();
}

void VorlaChatClient::reset_conversation() {
    session_->conversation.reset_conversation();
}

// Without a configuration the model is empty, which makes get_llm_response() refuse the prompt.
std::string VorlaChatClient::chat_model() const {
    return config_ != nullptr ? config_->get_llm_chat_model() : std::string();
}

// Gathers agent, conversation, language and model as they are now; changing them later does not
// affect a request already built. `params` is set only for tool-step replies.
VorlaChatRequest VorlaChatClient::chat_request(std::string question, std::optional<Json> params) {
    VorlaChatRequest request;
    request.app = VorlaApp{current_agent_id_, "", std::move(params)};
    request.question = std::move(question);
    request.conversation_id = conversation_manager().get_conversation_id();
    request.language = chat_language();
    request.llm_id = chat_model();
    return request;
}

backend::AnswerStream VorlaChatClient::get_llm_response(std::string prompt) {
    if (chat_model().empty()) {
        return failed_stream(executor_, VorlaAPIError(400, missing_chat_model_guidance()));
    }
    logger_->info("开始处理提问");
    logger_->debug("提问长度: {}", prompt.size());
    return chat(chat_request(std::move(prompt), std::nullopt), "提问");
}

backend::AnswerStream VorlaChatClient::send_mcp_response(Json params) {
    // A tool-step reply belongs to a conversation that already exists. Without an id the service
    // could not tell which one is meant, so the reply is refused before sending.
    std::string conversation_id = conversation_manager().get_conversation_id();
    if (conversation_id.empty()) {
        return failed_stream(executor_, VorlaAPIError(400, _("无法确定会话 ID，请重试当前请求")));
    }
    logger_->info("发送工具步骤回复: 会话 {}, 参数类型 {}", conversation_id, params.type_name());
    // The question stays empty because the reply travels in `params`, which is moved here and so
    // had to be logged before.
    auto request = chat_request("", std::move(params));
    logger_->debug("工具步骤回复请求体: {}", json_text(request.to_json()));
    return chat(std::move(request), "工具步骤回复");
}

// Captures the session instead of `this`, so the stream does not depend on the client staying
// alive. `what` names the kind of request in the log lines.
backend::AnswerStream VorlaChatClient::chat(VorlaChatRequest request, std::string what) {
    return backend::AnswerStream::start(
        executor_,
        [session = session_, request = std::move(request),
         what = std::move(what)](backend::AnswerWriter& out) -> boost::asio::awaitable<void> {
            // Taken inside the coroutine, so the logged time does not include any wait before it
            // starts.
            auto start = std::chrono::steady_clock::now();
            try {
                co_await session->stream_answer(request, out);
            } catch (...) {
                // A cancellation is not logged as a failure, but it is rethrown like everything
                // else so that the reader sees how the stream ended.
                if (!runtime::is_cancellation(std::current_exception()))
                    log::log_exception(session->logger, what + "失败");
                throw;
            }
            session->logger->info("{}完成, 耗时 {:.3f}s", what, seconds_since(start));
        });
}

boost::asio::awaitable<void> VorlaChatClient::Session::stream_answer(const VorlaChatRequest& chat,
                                                                     backend::AnswerWriter& out) {
    try {
        // Holding the pool keeps this answer's connection when a login
        // replaces the pool meanwhile.
        auto client = http.get_client();
        auto request = http.stream_request("POST", "/api/chat");
        request.body = json_text(chat.to_json());
        logger->info("发送聊天请求: {} 会话: {}", request.url, chat.conversation_id);
        // The level is checked first to spare building the header text when it would not be
        // written.
        if (logger->should_log(spdlog::level::debug)) {
            logger->debug("聊天请求体: {}", *request.body);
            logger->debug("聊天请求头: {}", headers_for_log(request.headers));
        }
        auto lines = co_await client->stream(std::move(request));
        logger->info("聊天响应状态: {}", lines.status());
        // Any status other than HTTP_OK is an error here, and its body is read to the end because
        // it becomes the error's text.
        if (lines.status() != HTTP_OK) {
            std::string body = co_await read_body(lines);
            throw VorlaAPIError(lines.status(), body);
        }
        http::expect_event_stream(lines.status(), lines.header("Content-Type").value_or(""), {});
        // The id is stored when the decoder reports it, without waiting for the answer to finish.
        // send_mcp_response() depends on it.
        VorlaStreamProcessor::Hooks hooks{
            [this](const std::string& id) { conversation.set_conversation_id(id); }};
        co_await decoder.process(lines, out, hooks);
    } catch (const http::TransportError& e) {
        // Network and JSON failures both reach the reader as a VorlaAPIError with status 500.
        // Exceptions of other types pass unchanged, which lets chat() recognise a cancellation.
        throw VorlaAPIError(500, std::string("Network error: ") + e.what());
    } catch (const Json::exception& e) {
        throw VorlaAPIError(500, std::string("Data parsing error: ") + e.what());
    }
}

// A VorlaAPIError is only logged, so a service that rejects the stop does not keep close() from
// closing the connections. Other exceptions still reach the caller.
boost::asio::awaitable<void> VorlaChatClient::stop() {
    try {
        co_await session_->conversation.stop_conversation();
    } catch (const VorlaAPIError& e) {
        logger_->warn("停止会话失败: {}", e.what());
    }
}

// Works through the conversation manager alone; the local AnswerStream is not touched here.
boost::asio::awaitable<void> VorlaChatClient::interrupt() {
    logger_->info("中断当前请求");
    co_await stop();
}

boost::asio::awaitable<void> VorlaChatClient::close() {
    // The stop comes first because it goes through the HTTP manager that is closed next.
    co_await stop();
    try {
        session_->http.close();
    } catch (...) {
        log::log_exception(logger_, "关闭 HTTP 连接失败");
        throw;
    }
    logger_->info("Corvel 客户端已关闭");
}

}  // namespace tavik::vorla
