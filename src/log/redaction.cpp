#include "log/redaction.hpp"

#include <algorithm>
#include <cctype>

namespace tavik::log {
namespace {

char lower(char c) {
    // tolower is undefined for negative values, which bytes of UTF-8 text can be as plain char.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Position of `word` in `text` from `from` on, ignoring ASCII case.
std::size_t find_word(const std::string& text, std::string_view word, std::size_t from) {
    auto it =
        std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), word.begin(),
                    word.end(), [](char a, char b) { return lower(a) == lower(b); });
    return it == text.end() ? std::string::npos : static_cast<std::size_t>(it - text.begin());
}

// A credential ends at the first character outside this set, such as a blank, quote, comma or
// bracket.
bool is_credential_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("-._~+/=:").find(c) != std::string_view::npos;
}

std::size_t skip(const std::string& text, std::size_t at, std::string_view chars) {
    while (at < text.size() && chars.find(text[at]) != std::string_view::npos)
        ++at;
    return at;
}

// Replaces the credential starting at `at`, if any; returns where scanning goes on.
std::size_t redact_credential_at(std::string& text, std::size_t at, std::size_t& replaced) {
    std::size_t end = at;
    while (end < text.size() && is_credential_char(text[end]))
        ++end;
    if (end == at)
        return at;
    if (std::string_view(text).substr(at, end - at) == REDACTED)
        return end;
    text.replace(at, end - at, REDACTED);
    ++replaced;
    return at + REDACTED.size();
}

// "Authorization: X", "\"authorization\": \"X\"", "Authorization=X", with an
// optional scheme word before the credential.
void redact_authorization_values(std::string& text, std::size_t& replaced) {
    static constexpr std::string_view NAME = "authorization";
    for (std::size_t at = find_word(text, NAME, 0); at != std::string::npos;
         at = find_word(text, NAME, at)) {
        std::size_t value = skip(text, at + NAME.size(), "\"' ");
        if (value >= text.size() || (text[value] != ':' && text[value] != '=')) {
            at += NAME.size();
            continue;
        }
        value = skip(text, value + 1, "\"' ");
        std::size_t word_end = value;
        while (word_end < text.size() && std::isalpha(static_cast<unsigned char>(text[word_end])))
            ++word_end;
        // A scheme ("Bearer", "Basic") is followed by a blank and the credential.
        if (word_end > value && word_end < text.size() && text[word_end] == ' ')
            value = word_end + 1;
        at = redact_credential_at(text, value, replaced);
    }
}

void redact_bearer_tokens(std::string& text, std::size_t& replaced) {
    static constexpr std::string_view WORD = "bearer ";
    for (std::size_t at = find_word(text, WORD, 0); at != std::string::npos;
         at = find_word(text, WORD, at)) {
        at = redact_credential_at(text, skip(text, at + WORD.size(), " "), replaced);
    }
}

bool is_value_end(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '&' ||
           c == ',' || c == ';' || c == '}' || c == ')';
}

// "password=X", "passwd: X", "secret=X", "token: X", "\"token\": \"X\"",
// also as the end of a longer name (client_secret, access_token). A word
// that merely contains the name ("tokens: 12") is left alone.
void redact_named_values(std::string& text, std::size_t& replaced) {
    static constexpr std::string_view NAMES[] = {"password", "passwd", "secret", "token"};
    for (std::string_view name : NAMES) {
        for (std::size_t at = find_word(text, name, 0); at != std::string::npos;
             at = find_word(text, name, at)) {
            std::size_t value = skip(text, at + name.size(), "\"'");
            value = skip(text, value, " ");
            at += name.size();
            if (value >= text.size() || (text[value] != ':' && text[value] != '='))
                continue;
            value = skip(text, value + 1, " ");
            std::size_t end = value;
            if (end < text.size() && (text[end] == '"' || text[end] == '\'')) {
                const char quote = text[end];
                ++value;
                end = text.find(quote, value);
                if (end == std::string::npos)
                    end = text.size();
            } else {
                while (end < text.size() && !is_value_end(text[end]))
                    ++end;
            }
            if (end == value || std::string_view(text).substr(value, end - value) == REDACTED)
                continue;
            text.replace(value, end - value, REDACTED);
            ++replaced;
            at = value + REDACTED.size();
        }
    }
}

// AWS access key ids: AKIA (long-term) or ASIA (temporary) and 16 more
// upper-case letters or digits.
void redact_aws_keys(std::string& text, std::size_t& replaced) {
    for (std::size_t at = 0; at + 20 <= text.size(); ++at) {
        std::string_view prefix = std::string_view(text).substr(at, 4);
        if (prefix != "AKIA" && prefix != "ASIA")
            continue;
        std::size_t end = at + 4;
        while (end < text.size() && (std::isupper(static_cast<unsigned char>(text[end])) ||
                                     std::isdigit(static_cast<unsigned char>(text[end]))))
            ++end;
        if (end - at != 20)
            continue;
        text.replace(at, 20, REDACTED);
        ++replaced;
        at += REDACTED.size() - 1;
    }
}

// The whole block from "-----BEGIN ... PRIVATE KEY-----" to its END line, or
// to the end of the text when it was cut off.
void redact_private_keys(std::string& text, std::size_t& replaced) {
    static constexpr std::string_view BEGIN = "-----BEGIN ";
    static constexpr std::string_view KEY = "PRIVATE KEY-----";
    static constexpr std::string_view END = "-----END ";
    for (std::size_t at = text.find(BEGIN); at != std::string::npos; at = text.find(BEGIN, at)) {
        const std::size_t header_end = text.find(KEY, at);
        const std::size_t line_end = text.find('\n', at);
        if (header_end == std::string::npos ||
            (line_end != std::string::npos && header_end > line_end)) {
            at += BEGIN.size();
            continue;
        }
        std::size_t end = text.find(END, header_end);
        end = end == std::string::npos ? text.size() : text.find(KEY, end);
        end = end == std::string::npos ? text.size() : end + KEY.size();
        text.replace(at, end - at, REDACTED);
        ++replaced;
        at += REDACTED.size();
    }
}

// scheme://user:password@host keeps the user and the host.
void redact_url_passwords(std::string& text, std::size_t& replaced) {
    for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at)) {
        at += 3;
        std::size_t end = at;
        while (end < text.size() && text[end] != '/' && text[end] != '@' &&
               !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        if (end >= text.size() || text[end] != '@')
            continue;
        const std::size_t colon = text.find(':', at);
        if (colon == std::string::npos || colon >= end || colon + 1 == end)
            continue;
        if (std::string_view(text).substr(colon + 1, end - colon - 1) == REDACTED)
            continue;
        text.replace(colon + 1, end - colon - 1, REDACTED);
        ++replaced;
    }
}

}  // namespace

void Redactor::add_secret(std::string_view secret) {
    // With a minimum of 4, "abc" is ignored and "abcd" is kept. This also keeps out the empty
    // string, which would match everywhere.
    if (secret.size() < MIN_SECRET_LENGTH)
        return;
    std::lock_guard lock(mutex_);
    if (std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end())
        secrets_.emplace_back(secret);
    // Longer secrets first, so one that contains another is removed whole.
    std::sort(secrets_.begin(), secrets_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::size_t Redactor::redact_values(std::string& text) const {
    std::size_t replaced = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& secret : secrets_) {
            for (auto at = text.find(secret); at != std::string::npos;
                 at = text.find(secret, at + REDACTED.size())) {
                text.replace(at, secret.size(), REDACTED);
                ++replaced;
            }
        }
    }
    redact_private_keys(text, replaced);
    redact_authorization_values(text, replaced);
    redact_bearer_tokens(text, replaced);
    redact_named_values(text, replaced);
    redact_aws_keys(text, replaced);
    redact_url_passwords(text, replaced);
    return replaced;
}

}  // namespace tavik::log
