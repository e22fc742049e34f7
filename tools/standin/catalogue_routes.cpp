/*
 * Answers three HTTP routes: two paged lists, of agents and of tool services, and a switch that
 * turns one tool service on or off. Each handler calls authenticate first and returns at once,
 * writing nothing itself, when that fails. The list handlers then get the page from page_number,
 * cut the full list with page_of and turn the items left into JSON. The switch checks the shape of
 * the body before it touches the service, then maps the outcome of set_active to a reply.
 */
#include "standin/catalogue_routes.hpp"

#include <charconv>

#include "standin/agents.hpp"
#include "standin/http_util.hpp"

namespace tavik::standin {

namespace {

constexpr std::size_t ITEMS_PER_PAGE = 16;

// The "page" query parameter (1 when absent); answers 400 and gives
// nothing when it is not a positive number.
std::optional<std::size_t> page_number(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("page"))
        return 1;
    std::string text = req.get_param_value("page");
    std::size_t page = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
    // from_chars stops at the first character that is no digit, so the end check is what refuses
    // "2x". Empty text, a sign, a leading space and a number too large for size_t are errors too,
    // and zero is refused because pages count from 1.
    if (error != std::errc() || end != text.data() + text.size() || page == 0) {
        reply_error(res, 400, "\"page\" must be a positive whole number");
        return std::nullopt;
    }
    return page;
}

template <class Item>
std::vector<Item> page_of(const std::vector<Item>& items, std::size_t page) {
    // With 20 items, page 1 covers indexes 0 to 15 and page 2 covers 16 to 19. Page 3 would start
    // at 32, past the end, and gives an empty list rather than an error.
    std::size_t first = (page - 1) * ITEMS_PER_PAGE;
    if (first >= items.size())
        return {};
    std::size_t last = std::min(items.size(), first + ITEMS_PER_PAGE);
    return {items.begin() + static_cast<std::ptrdiff_t>(first),
            items.begin() + static_cast<std::ptrdiff_t>(last)};
}

Json agent_entry(const Agent& agent) {
    return {{"appId", agent.app_id},
            {"name", agent.name},
            {"author", "tavik-standin"},
            {"description", agent.description},
            {"icon", ""},
            {"favorited", agent.favorited},
            {"published", agent.published}};
}

Json service_entry(const ToolService& service) {
    return {{"mcpserviceId", service.id},         {"name", service.name},
            {"description", service.description}, {"author", "tavik-standin"},
            {"isActive", service.is_active},      {"status", service.status}};
}

}  // namespace

// The handlers hold service by reference, so it must live as long as the server may call them.
void add_catalogue_routes(httplib::Server& server, Service& service) {
    server.Get("/api/app", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!authenticate(service, req, res))
            return;
        auto page = page_number(req, res);
        if (!page)
            return;
        Json applications = Json::array();
        for (const auto& agent : page_of(builtin_agents(), *page))
            applications.push_back(agent_entry(agent));
        // The total counts the whole list, not this page, so a client can work out how many pages
        // there are.
        reply_result(res, {{"applications", applications},
                           {"currentPage", *page},
                           {"totalApps", builtin_agents().size()}});
    });

    server.Get("/api/mcp", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!authenticate(service, req, res))
            return;
        auto page = page_number(req, res);
        if (!page)
            return;
        // An absent keyword arrives here as an empty string. The matches are kept in full because
        // totalCount needs their number before paging.
        auto matching = service.tools.matching(req.get_param_value("keyword"));
        Json services = Json::array();
        for (const auto& tool : page_of(matching, *page))
            services.push_back(service_entry(tool));
        reply_result(
            res, {{"services", services}, {"currentPage", *page}, {"totalCount", matching.size()}});
    });

    server.Post(
        R"(/api/mcp/([^/]+))", [&service](const httplib::Request& req, httplib::Response& res) {
            if (!authenticate(service, req, res))
                return;
            auto body = json_body(req);
            // The order matters: the body must be known to be an object that holds "active" before
            // it is indexed. "mcpEnv" may be left out, and this handler checks its type without
            // using its content.
            if (!body || !body->is_object() || !body->contains("active") ||
                !(*body)["active"].is_boolean() ||
                (body->contains("mcpEnv") && !(*body)["mcpEnv"].is_object())) {
                reply_error(res, 400,
                            "the body must be {\"active\": true or false, \"mcpEnv\": {...}}");
                return;
            }
            std::string id = req.matches[1];
            std::string status;
            // status is filled by the call and read just for the not_ready message.
            switch (service.tools.set_active(id, (*body)["active"].get<bool>(), status)) {
                case Activation::done:
                    reply_result(res, {{"serviceId", id}});
                    break;
                case Activation::unknown:
                    reply_error(res, 404, "no such tool service: " + id);
                    break;
                case Activation::not_ready:
                    reply_error(res, 400, "the tool service is not ready (status: " + status + ")");
                    break;
            }
        });
}

}  // namespace tavik::standin
