/*
 * Replaces secrets in a text in place, in three passes: first the registered secrets by exact
 * match, then values after an Authorization name, then tokens after "Bearer". The last two catch
 * credentials nobody registered. A mutex guards the secret list, so adding and redacting may
 * happen on different threads.
 */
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
std::size_t redact_credential_at(std::string& text, std::size_t at, bool& changed) {
    std::size_t end = at;
    while (end < text.size() && is_credential_char(text[end]))
        ++end;
    // Nothing to replace. A marker left by an earlier pass also ends here, since '[' is not a
    // credential character.
    if (end == at)
        return at;
    if (std::string_view(text).substr(at, end - at) == REDACTED)
        return end;
    text.replace(at, end - at, REDACTED);
    changed = true;
    return at + REDACTED.size();
}

// "Authorization: X", "\"authorization\": \"X\"", "Authorization=X", with an
// optional scheme word before the credential.
void redact_authorization_values(std::string& text, bool& changed) {
    static constexpr std::string_view NAME = "authorization";
    for (std::size_t at = find_word(text, NAME, 0); at != std::string::npos;
         at = find_word(text, NAME, at)) {
        // For `"authorization": "Bearer abc"` this skips the closing quote and finds the colon;
        // the next skip passes the blank and the opening quote, and "abc" is replaced while
        // "Bearer" stays.
        std::size_t value = skip(text, at + NAME.size(), "\"' ");
        // A mere mention, as in "authorization failed", has no separator and is left alone.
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
        at = redact_credential_at(text, value, changed);
    }
}

void redact_bearer_tokens(std::string& text, bool& changed) {
    static constexpr std::string_view WORD = "bearer ";
    for (std::size_t at = find_word(text, WORD, 0); at != std::string::npos;
         at = find_word(text, WORD, at)) {
        // The result lies beyond the matched word even when nothing was replaced, so the loop
        // always advances.
        at = redact_credential_at(text, skip(text, at + WORD.size(), " "), changed);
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

bool Redactor::redact(std::string& text) const {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& secret : secrets_) {
            // Resuming behind the marker ends the loop even for a secret that occurs in the marker
            // itself, such as "redacted".
            for (auto at = text.find(secret); at != std::string::npos;
                 at = text.find(secret, at + REDACTED.size())) {
                text.replace(at, secret.size(), REDACTED);
                changed = true;
            }
        }
    }
    redact_authorization_values(text, changed);
    redact_bearer_tokens(text, changed);
    return changed;
}

}  // namespace tavik::log
