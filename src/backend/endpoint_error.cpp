/*
 * Turns failures of a model endpoint into text for the user. An error body is parsed and reduced
 * to one message, which a status error combines with the status and a hint, while stream errors
 * wrap the payload or message they are given. Server text passes through excerpt() before it
 * enters an exception's text.
 */
#include "backend/endpoint_error.hpp"

#include <nlohmann/json.hpp>

#include "i18n/manager.hpp"
#include "log/manager.hpp"

namespace tavik::backend {

namespace {

// Error bodies can be whole HTML pages; the user needs the gist, not a wall.
constexpr std::size_t MAX_EXCERPT_BYTES = 300;

// What a server said, fit to be shown: bounded, on one line, valid UTF-8,
// and without the key, which servers quote back in their errors.
std::string excerpt(std::string_view raw) {
    // Redaction runs on the whole text before the cut: cutting first could leave part of a key
    // that is no longer recognised as one.
    return runtime::http::shown_excerpt(log::redacted(raw), MAX_EXCERPT_BYTES);
}

// An object without a string "message" is kept as JSON, so {"code": 5} still tells the user
// something; only null gives no message.
std::optional<std::string> text_of(const nlohmann::json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_object()) {
        if (auto it = value.find("message"); it != value.end() && it->is_string())
            return it->get<std::string>();
    }
    if (value.is_null())
        return std::nullopt;
    return value.dump();
}

std::string status_text(int status, const std::optional<std::string>& message) {
    std::string hint;
    if (status == 401 || status == 403) {
        hint = _("Check the API key.");
    } else if (status == 404) {
        hint = _("Check the base URL and the model name.");
    }
    std::string text =
        message ? _("The model endpoint answered with HTTP status {status}: {message}",
                    {{"status", status}, {"message", *message}})
                : _("The model endpoint answered with HTTP status {status}.", {{"status", status}});
    return hint.empty() ? text : text + " " + hint;
}

}  // namespace

// The pointer must not be null, as rethrow_exception requires.
std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::optional<std::string> server_error_message(std::string_view body) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    std::optional<std::string> message;
    if (parsed.is_discarded()) {
        message = std::string(body);
    } else if (parsed.is_object()) {
        // The order is the precedence: {"error": "a", "detail": "b"} gives "a". With none of these
        // keys, the whole object is shown as JSON.
        for (const char* key : {"error", "message", "detail"}) {
            if (auto it = parsed.find(key); it != parsed.end()) {
                message = text_of(*it);
                break;
            }
        }
        if (!message)
            message = parsed.dump();
    } else {
        message = text_of(parsed);
    }
    if (!message)
        return std::nullopt;
    auto shown = excerpt(*message);
    // An empty body fails to parse and becomes an empty message, which ends here as absent.
    if (shown.empty())
        return std::nullopt;
    return shown;
}

// The base takes the body by move, so the message is read from this->body(), not from the emptied
// parameter. server_message_ must stay declared before text_, which is built from it.
EndpointStatusError::EndpointStatusError(int status, std::string body)
    : HttpStatusError(status, std::move(body)),
      server_message_(server_error_message(this->body())),
      text_(status_text(status, server_message_)) {}

EndpointStreamError EndpointStreamError::not_json(std::string_view payload) {
    return EndpointStreamError(_("The model endpoint sent a stream chunk that is not JSON: {chunk}",
                                 {{"chunk", excerpt(payload)}}));
}

// The message is shortened here as well because parse_chunk_text may pass the raw payload.
EndpointStreamError EndpointStreamError::reported(std::string_view message) {
    return EndpointStreamError(
        _("The model endpoint reported an error during the answer: {message}",
          {{"message", excerpt(message)}}));
}

}  // namespace tavik::backend
