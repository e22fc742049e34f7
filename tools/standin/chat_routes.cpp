/*
 * Serves conversations and their records, and streams scripted answers to chat requests as
 * server-sent events. A chat request passes through plan_answer, which checks it and either
 * replies with an error or gives a Plan; stream_plan then hands that plan to a content provider,
 * which plays it through a ResponseSink. A scenario that waits for the user leaves a pending step
 * on the conversation, and a later request with an empty question takes that step and plays the
 * continuation. Stopping works through a per-user counter: a stream ends once the counter differs
 * from the value it started with.
 */
#include "standin/chat_routes.hpp"

#include <fmt/format.h>

#include "standin/agents.hpp"
#include "standin/http_util.hpp"
#include "standin/script_player.hpp"

namespace tavik::standin {

namespace {

constexpr const char* NO_CHAT_MODEL =
    "No chat model is configured for this request (empty llmId): choose a chat model in the "
    "settings";

// What one chat request plays.
struct Plan {
    std::string conversation_id;
    // A copy of the scenario's events, since the plan is moved into a provider that outlives the
    // request handler's own variables.
    Json script;
    Values values;
    std::optional<PendingStep> then_waits;  // set once the script has been played in full
};

// Server-sent events on the response; stops when the client has gone, the
// user asked to stop, or the server shuts down.
class ResponseSink : public EventSink {
  public:
    ResponseSink(httplib::DataSink& sink, std::function<bool()> stopped)
        : sink_(sink), stopped_(std::move(stopped)) {}

    bool send(const std::string& payload) override {
        // A stop returns false without setting client_gone_, which lets stream_plan tell a stopped
        // answer from a broken connection.
        if (stopped_())
            return false;
        // The blank line ends the event. A payload must hold no raw line break, or the text after
        // it would lose its "data: " prefix.
        std::string frame = "data: " + payload + "\n\n";
        client_gone_ = !sink_.write(frame.data(), frame.size());
        return !client_gone_;
    }

    bool pause(std::chrono::milliseconds duration) override {
        // The condition covers both a stop and a lost connection, so that a long pause need not
        // run to its end before either is noticed.
        return pause_unless([this] { return stopped_() || !sink_.is_writable(); }, duration);
    }

    bool client_gone() const { return client_gone_; }

  private:
    httplib::DataSink& sink_;
    std::function<bool()> stopped_;
    bool client_gone_ = false;
};

// A missing field and one of another type both give an empty string, so a numeric "conversationId"
// counts as none.
std::string text_field(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Picks the script that follows a waiting step. For a confirm step, {"confirm": true} leads to
// on_confirm, while {"confirm": false}, an empty object or a non-object leads to on_cancel. For
// other steps any non-empty object leads to on_params. The result refers into scenario, so the
// caller copies it.
const Json& continuation(const Scenario& scenario, const Json& params) {
    bool has_params = params.is_object() && !params.empty();
    if (scenario.waits_for() == WaitKind::confirm)
        return has_params && params.value("confirm", false) ? scenario.on_confirm
                                                            : scenario.on_cancel;
    // Submitting nothing and cancelling the form both send an empty object.
    return has_params ? scenario.on_params : scenario.on_cancel;
}

// Plans the answer to a question, or to a tool step's answer when the
// question is empty; answers the error itself and gives nothing otherwise.
std::optional<Plan> plan_answer(Service& service, const User& user, const Json& body,
                                httplib::Response& res) {
    std::string question = text_field(body, "question");
    std::string llm_id = text_field(body, "llmId");
    Plan plan{text_field(body, "conversationId"), Json::array(), {}, std::nullopt};
    Json app = body.value("app", Json::object());
    if (!app.is_object()) {
        reply_error(res, 400, "\"app\" must be an object");
        return std::nullopt;
    }
    std::string app_id = text_field(app, "appId");
    if (!app_id.empty() && !find_agent(app_id)) {
        reply_error(res, 404, "no such app: " + app_id);
        return std::nullopt;
    }
    // A conversation of another user gets the same 404 as an unknown one. This check comes before
    // anything below changes the conversation.
    if (!plan.conversation_id.empty() &&
        !service.conversations.owned_by(plan.conversation_id, user.id)) {
        reply_error(res, 404, "no such conversation: " + plan.conversation_id);
        return std::nullopt;
    }

    // This branch returns before the model check, so answering a tool step needs no llmId. It adds
    // no record either: the continuation's text is appended to the record of the question that led
    // to the step.
    if (question.empty()) {
        if (plan.conversation_id.empty()) {
            reply_error(res, 400, "an empty question answers a tool step and needs conversationId");
            return std::nullopt;
        }
        // Taking the step also clears it, so a second answer to the same step gets the 400 below.
        auto pending = service.conversations.take_pending(plan.conversation_id);
        const Scenario* scenario = pending ? service.scenarios.find(pending->scenario) : nullptr;
        if (!scenario) {
            reply_error(res, 400, "nothing in this conversation waits for an answer");
            return std::nullopt;
        }
        Json params = app.value("params", Json::object());
        plan.script = continuation(*scenario, params);
        // The run of the first part is reused instead of a new one, so both parts fill in the same
        // value. then_waits stays empty, so a continuation does not leave another waiting step.
        plan.values = {{"params", params.dump()}, {"run", pending->run}};
        return plan;
    }

    // The model is checked before a conversation or record is made, so a refused request leaves
    // neither behind.
    if (llm_id.empty() || !service.models.contains(llm_id)) {
        reply_error(res, 400, llm_id.empty() ? NO_CHAT_MODEL : "unknown chat model: " + llm_id);
        return std::nullopt;
    }
    if (plan.conversation_id.empty()) {
        plan.conversation_id = service.conversations.create(user.id);
    } else {
        // A new question leaves a waiting tool step behind.
        service.conversations.take_pending(plan.conversation_id);
    }
    int turn = service.conversations.add_question(plan.conversation_id, question);
    const Scenario& scenario = service.scenarios.choose(question, app_id);
    std::string run = std::to_string(service.next_run++);
    plan.script = scenario.events;
    plan.values =
        answer_values(question, fmt::format("This is question {} of this conversation.", turn));
    plan.values["run"] = run;
    // The scenario is kept by name and looked up again when the answer comes. stream_plan stores
    // this step after the script has played to its end.
    if (scenario.waits_for() != WaitKind::none)
        plan.then_waits = PendingStep{scenario.name, run};
    return plan;
}

void stream_plan(Service& service, const User& user, Plan plan, httplib::Response& res) {
    // The counter is read before the provider is set up, so a stop that arrives before the first
    // event still ends this answer. If it reads 2 here, the stream runs while the counter stays 2
    // and ends once a stop makes it 3.
    int generation = service.conversations.stop_generation(user.id);
    res.set_header("Cache-Control", "no-cache");
    // The provider runs after the handler has returned, so it owns copies of the user id and the
    // plan. One call plays the whole script.
    res.set_chunked_content_provider(
        "text/event-stream", [&service, owner = user.id, generation, plan = std::move(plan)](
                                 std::size_t, httplib::DataSink& sink) {
            ResponseSink out(sink, [&service, &owner, generation] {
                return service.stopping ||
                       service.conversations.stop_generation(owner) != generation;
            });
            PlayResult result = play_script(plan.script, plan.conversation_id, plan.values, out);
            // The text played so far is recorded even when the answer was stopped or the client
            // left.
            service.conversations.add_answer(plan.conversation_id, result.text);
            // The step is stored before done() ends the stream, so a client that answers right
            // after the end finds it waiting.
            if (result.completed && plan.then_waits)
                service.conversations.set_pending(plan.conversation_id, *plan.then_waits);
            if (out.client_gone())
                return false;
            // A stopped answer ends like a finished one, just without its end mark.
            sink.done();
            return true;
        });
}

}  // namespace

void add_chat_routes(httplib::Server& server, Service& service) {
    server.Post("/api/conversation",
                [&service](const httplib::Request& req, httplib::Response& res) {
                    auto user = authenticate(service, req, res);
                    if (!user)
                        return;
                    std::string llm_id = req.get_param_value("llm_id");
                    // The model is optional here and is not stored with the conversation; a chat
                    // request names its own.
                    if (!llm_id.empty() && !service.models.contains(llm_id)) {
                        reply_error(res, 400, "unknown model: " + llm_id);
                        return;
                    }
                    reply_result(res, {{"conversationId", service.conversations.create(user->id)}});
                });

    server.Get("/api/conversation",
               [&service](const httplib::Request& req, httplib::Response& res) {
                   auto user = authenticate(service, req, res);
                   if (!user)
                       return;
                   // Starting from an explicit array makes a user without conversations get [] and
                   // not null.
                   Json conversations = Json::array();
                   for (const auto& info : service.conversations.list(user->id)) {
                       conversations.push_back({{"conversationId", info.id},
                                                {"title", info.title},
                                                {"createdTime", info.created_time}});
                   }
                   reply_result(res, {{"conversations", conversations}});
               });

    server.Get(R"(/api/record/([^/]+))",
               [&service](const httplib::Request& req, httplib::Response& res) {
                   auto user = authenticate(service, req, res);
                   if (!user)
                       return;
                   // Nothing comes back for an unknown id and for another user's conversation
                   // alike, so the reply does not tell them apart.
                   auto records = service.conversations.records(req.matches[1], user->id);
                   if (!records) {
                       reply_error(res, 404, "no such conversation");
                       return;
                   }
                   Json list = Json::array();
                   for (const auto& record : *records) {
                       list.push_back({{"recordId", record.id},
                                       {"question", record.question},
                                       {"answer", record.answer},
                                       {"createdTime", record.created_time}});
                   }
                   reply_result(res, {{"records", list}});
               });

    server.Post("/api/stop", [&service](const httplib::Request& req, httplib::Response& res) {
        if (auto user = authenticate(service, req, res)) {
            // This just raises the user's counter; running streams notice it at their next send or
            // pause.
            service.conversations.stop(user->id);
            reply_result(res, Json::object());
        }
    });

    server.Post("/api/chat", [&service](const httplib::Request& req, httplib::Response& res) {
        auto user = authenticate(service, req, res);
        if (!user)
            return;
        auto body = json_body(req);
        if (!body || !body->is_object()) {
            reply_error(res, 400, "the chat request must be a JSON object");
            return;
        }
        if (auto plan = plan_answer(service, *user, *body, res))
            stream_plan(service, *user, std::move(*plan), res);
    });
}

}  // namespace tavik::standin
