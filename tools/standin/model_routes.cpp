/*
 * Maps the HTTP routes for models onto the registry in the service. A handler first settles who is
 * asking, then reads its parameter or body, then calls the registry and wraps the outcome in the
 * service's envelope. The helpers send the error reply themselves when they fail, so a handler
 * that gets nothing back must return without writing to the response again.
 */
#include "standin/model_routes.hpp"

#include "standin/http_util.hpp"

namespace tavik::standin {

namespace {

// The administrator who sent the request; otherwise answers 401 or 403.
std::optional<User> administrator(Service& service, const httplib::Request& req,
                                  httplib::Response& res) {
    auto user = authenticate(service, req, res);
    // The user is tested first because require_admin needs one to look at; when authenticate has
    // failed, its reply is left as it is.
    if (!user || !require_admin(*user, res))
        return std::nullopt;
    return user;
}

// The "llmId" query parameter; answers 400 when it is missing.
std::optional<std::string> llm_id(const httplib::Request& req, httplib::Response& res) {
    // A missing parameter reads as an empty string, so "llmId=" and no llmId at all get the same
    // 400.
    std::string id = req.get_param_value("llmId");
    if (id.empty()) {
        reply_error(res, 400, "\"llmId\" is required");
        return std::nullopt;
    }
    return id;
}

}  // namespace

// The handlers hold the service by reference, so it must outlive the server they are registered
// on.
void add_model_routes(httplib::Server& server, Service& service) {
    server.Get("/api/llm/provider",
               [&service](const httplib::Request& req, httplib::Response& res) {
                   if (authenticate(service, req, res))
                       reply_result(res, service.models.listing());
               });

    server.Put("/api/llm", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!administrator(service, req, res))
            return;
        auto body = json_body(req);
        try {
            // A body that is not JSON is passed on as null, which put() refuses as not being an
            // object, so it ends in the same 400 as other invalid input.
            std::string id = service.models.put(body ? *body : Json());
            reply_result(res, {{"llmId", id}});
        } catch (const InvalidModel& error) {
            reply_error(res, 400, error.what());
        }
    });

    server.Delete("/api/llm", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!administrator(service, req, res))
            return;
        auto id = llm_id(req, res);
        if (!id)
            return;
        if (service.models.remove(*id)) {
            reply_result(res, {{"llmId", *id}});
        } else {
            reply_error(res, 404, "no such model: " + *id);
        }
    });

    server.Get("/api/llm/config", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!administrator(service, req, res))
            return;
        auto id = llm_id(req, res);
        if (!id)
            return;
        if (auto config = service.models.config(*id)) {
            // Unlike the listing, this reply includes the stored "apiKey", hence the administrator
            // check above.
            reply_result(res, *config);
        } else {
            reply_error(res, 404, "no such model: " + *id);
        }
    });

    server.Get("/api/llm/setting", [&service](const httplib::Request& req, httplib::Response& res) {
        if (administrator(service, req, res))
            reply_result(res, service.models.global());
    });

    server.Put("/api/llm/setting", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!administrator(service, req, res))
            return;
        auto body = json_body(req);
        try {
            service.models.set_global(body ? *body : Json());
            // Replies with the setting as stored, which also shows a choice the request left out
            // and so kept.
            reply_result(res, service.models.global());
        } catch (const InvalidModel& error) {
            reply_error(res, 400, error.what());
        }
    });
}

}  // namespace tavik::standin
