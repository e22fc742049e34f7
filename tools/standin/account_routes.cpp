/*
 * Registers the HTTP handlers for reading the current user, storing the auto-execute preference
 * and logging in. The first two start with authenticate, which also gets the response; when it
 * returns no user they add nothing and stop. Login goes by a header instead and hands out the
 * token. The handlers hold the service by reference, so it must outlive the server's use of them.
 */
#include "standin/account_routes.hpp"

#include "standin/http_util.hpp"

namespace tavik::standin {

namespace {

Json user_info(const User& user) {
    return {{"userId", user.id},
            {"userName", user.name},
            {"isAdmin", user.is_admin},
            {"autoExecute", user.auto_execute},
            {"personalToken", user.token}};
}

}  // namespace

void add_account_routes(httplib::Server& server, Service& service) {
    server.Get("/api/user", [&service](const httplib::Request& req, httplib::Response& res) {
        if (auto user = authenticate(service, req, res))
            reply_result(res, user_info(*user));
    });

    server.Post("/api/user", [&service](const httplib::Request& req, httplib::Response& res) {
        auto user = authenticate(service, req, res);
        if (!user)
            return;
        auto body = json_body(req);
        // The order matters: the key is looked up only in an object, and its type is tested before
        // get<bool>. A value of 1 or "true" gets the 400 reply.
        if (!body || !body->is_object() || !body->contains("autoExecute") ||
            !(*body)["autoExecute"].is_boolean()) {
            reply_error(res, 400, "the body must be {\"autoExecute\": true or false}");
            return;
        }
        // Changed here as well as in the accounts, so the reply shows the new value.
        user->auto_execute = (*body)["autoExecute"].get<bool>();
        service.accounts.set_auto_execute(user->id, user->auto_execute);
        reply_result(res, user_info(*user));
    });

    // The service trusts the local login name it is given; the stand-in
    // listens on loopback only, so only local users can reach this.
    server.Get("/api/auth/login", [&service](const httplib::Request& req, httplib::Response& res) {
        // An absent header reads as an empty string, so both cases are refused below.
        std::string name = req.get_header_value("X-Remote-User");
        if (name.empty()) {
            reply_error(res, 400, "login needs the X-Remote-User header");
            return;
        }
        User user = service.accounts.login(name);
        reply_result(res, {{"token", user.token}, {"userId", user.id}, {"userName", user.name}});
    });
}

}  // namespace tavik::standin
