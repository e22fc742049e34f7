/*
 * Compares, finds and replaces header fields, serialises JSON bodies and turns error statuses into
 * exceptions. Headers are a plain list, so lookups scan it in order.
 */
#include "runtime/http/message.hpp"

#include <algorithm>

#include "runtime/http/errors.hpp"

namespace tavik::runtime::http {

bool same_header_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Folds ASCII letters only, so the result does not depend on the locale.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    // With repeated fields, the first one is returned.
    for (const auto& [key, value] : headers) {
        if (same_header_name(key, name))
            return value;
    }
    return std::nullopt;
}

// Name and value are taken by value, so they survive the erase even when copied from this same
// list. The new field goes to the end.
void set_header(Headers& headers, std::string name, std::string value) {
    std::erase_if(headers, [&](const auto& field) { return same_header_name(field.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
}

Request& Request::json(const nlohmann::json& value) {
    body = value.dump();
    if (!find_header(headers, "Content-Type")) {
        headers.emplace_back("Content-Type", "application/json");
    }
    return *this;
}

void raise_for_status(int status, const std::string& body) {
    if (status >= 400)
        throw HttpStatusError(status, body);
}

void Response::raise_for_status() const {
    http::raise_for_status(status, body);
}

}  // namespace tavik::runtime::http
