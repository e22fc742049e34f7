/*
 * Builds a URL and its host key on libcurl's URL parser. resolve_url loads the base, the reference
 * and the query pairs into one CURLU handle, in that order, then reads the finished parts back. A
 * libcurl error code from setting or reading a part becomes std::invalid_argument.
 */
#include "runtime/http/url.hpp"

#include <memory>
#include <stdexcept>

#include <curl/curl.h>

namespace tavik::runtime::http {

namespace {

// Frees the handle on every way out of resolve_url, including a throw from set_part or get_part.
struct UrlHandle {
    UrlHandle() : handle(curl_url()) {
        if (handle == nullptr)
            throw std::bad_alloc();
    }
    ~UrlHandle() { curl_url_cleanup(handle); }
    CURLU* handle;
};

void set_part(CURLU* url, CURLUPart part, const std::string& value, unsigned flags,
              const std::string& what) {
    if (CURLUcode code = curl_url_set(url, part, value.c_str(), flags); code != CURLUE_OK) {
        throw std::invalid_argument("invalid URL " + what + ": " + curl_url_strerror(code));
    }
}

std::string get_part(CURLU* url, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    if (CURLUcode code = curl_url_get(url, part, &text, flags); code != CURLUE_OK) {
        throw std::invalid_argument(std::string("invalid URL: ") + curl_url_strerror(code));
    }
    // curl allocated the text, so curl_free must release it, even if building the returned string
    // throws.
    std::unique_ptr<char, decltype(&curl_free)> owned(text, &curl_free);
    return text;
}

// Encodes "&" and "=" too: "a&b" becomes "a%26b" and cannot split a pair.
std::string escape(const std::string& text) {
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, text.data(), int(text.size())), &curl_free);
    if (!escaped)
        throw std::bad_alloc();
    return escaped.get();
}

}  // namespace

ResolvedUrl resolve_url(const std::string& base, const std::string& url,
                        const std::vector<std::pair<std::string, std::string>>& query) {
    UrlHandle handle;
    CURLU* u = handle.handle;
    if (!base.empty())
        set_part(u, CURLUPART_URL, base, 0, "base '" + base + "'");
    // With a base already set, curl resolves this as a relative reference.
    set_part(u, CURLUPART_URL, url, 0, "'" + url + "'");
    for (const auto& [name, value] : query) {
        // CURLU_APPENDQUERY puts the "&" between pairs itself and keeps a query the URL already
        // has.
        set_part(u, CURLUPART_QUERY, escape(name) + "=" + escape(value), CURLU_APPENDQUERY,
                 "query");
    }
    ResolvedUrl resolved;
    resolved.url = get_part(u, CURLUPART_URL, 0);
    // CURLU_DEFAULT_PORT fills in the scheme's port, so https with and without ":443" give one
    // key.
    resolved.host_key = get_part(u, CURLUPART_SCHEME, 0) + "://" + get_part(u, CURLUPART_HOST, 0) +
                        ":" + get_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    return resolved;
}

}  // namespace tavik::runtime::http
