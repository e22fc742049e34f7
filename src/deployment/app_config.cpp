/*
 * Turns the TOML agent list into AppConfig records and writes AppMetadata records out as YAML. On
 * the way in, parse_app_configs parses the whole text and passes each table of "applications" to
 * app_config, which fills the record through the small readers above it. Errors in the structure
 * throw, while a field that is missing or of the wrong type falls back to a default or is dropped,
 * so one odd value does not cost the agent. On the way out, metadata_yaml passes a single emitter
 * through the emit helpers, so the order of calls is the order of the keys.
 */
#include "deployment/app_config.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include "deployment/mcp_config.hpp"
#include "sys/text.hpp"

namespace tavik::deployment {

namespace {

// The fallback covers a key that yields no text. An empty text in the file is returned as it is,
// so appType = "" stays empty instead of becoming "agent".
std::string text_or(const toml::table& table, std::string_view key, std::string fallback) {
    if (auto value = table[key].value<std::string>())
        return *value;
    return fallback;
}

// value_exact matches one TOML type without converting, so each type is tried in turn. Only false,
// 0, 0.0 and the three words below hide an agent: " No " is trimmed and lowered to "no" and gives
// false, while "off", a list or a missing key gives true.
bool published_value(const toml::node* node) {
    if (node == nullptr)
        return true;
    if (auto flag = node->value_exact<bool>())
        return *flag;
    if (auto text = node->value_exact<std::string>()) {
        std::string word = sys::ascii_lower(sys::trim(*text));
        if (word == "0" || word == "no" || word == "false")
            return false;
        return true;  // "1", "yes", "true" and anything unrecognised
    }
    if (auto number = node->value_exact<int64_t>())
        return *number != 0;
    if (auto number = node->value_exact<double>())
        return *number != 0.0;
    return true;
}

// No value means that the caller's default applies. A boolean counts as 1 or 0, and a text goes
// through the parser for whole numbers.
std::optional<long long> integer_value(const toml::node* node) {
    if (node == nullptr)
        return std::nullopt;
    if (auto flag = node->value_exact<bool>())
        return *flag ? 1 : 0;
    if (auto number = node->value_exact<int64_t>())
        return *number;
    if (auto number = node->value_exact<double>())
        return whole_part(*number);
    if (auto text = node->value_exact<std::string>())
        return parse_whole_number(*text);
    return std::nullopt;
}

// Only a list is read: a single text outside a list gives no paths, unlike in first_questions.
// Items that are empty or not text are left out; the others keep their order and duplicates.
std::vector<std::string> mcp_paths(const toml::node* node) {
    std::vector<std::string> paths;
    if (const auto* list = node ? node->as_array() : nullptr) {
        for (const auto& item : *list) {
            if (auto text = item.value_exact<std::string>(); text && !text->empty())
                paths.push_back(*text);
        }
    }
    return paths;
}

// Values that are not text are left out, and the result is sorted by key, not by place in the
// file.
std::map<std::string, std::string> hashes(const toml::node* node) {
    std::map<std::string, std::string> out;
    if (const auto* table = node ? node->as_table() : nullptr) {
        for (const auto& [key, value] : *table) {
            if (auto text = value.value_exact<std::string>())
                out[std::string(key.str())] = *text;
        }
    }
    return out;
}

// A link is kept only when title and url are both texts that are not blank after trimming, so each
// one returned has something to show and somewhere to lead.
std::vector<AppLink> links(const toml::node* node) {
    std::vector<AppLink> out;
    if (const auto* list = node ? node->as_array() : nullptr) {
        for (const auto& item : *list) {
            const auto* link = item.as_table();
            if (link == nullptr)
                continue;
            auto title = (*link)["title"].value_exact<std::string>();
            auto url = (*link)["url"].value_exact<std::string>();
            if (!title || !url)
                continue;
            std::string title_text(sys::trim(*title));
            std::string url_text(sys::trim(*url));
            if (!title_text.empty() && !url_text.empty())
                out.push_back({std::move(title_text), std::move(url_text)});
        }
    }
    return out;
}

std::vector<std::string> first_questions(const toml::table& app) {
    const toml::node* node = nullptr;
    // The first key present wins whatever it holds: an empty first_questions hides a filled
    // recommendedQuestions.
    for (std::string_view key : {"first_questions", "firstQuestions", "recommendedQuestions"}) {
        if ((node = app.get(key)) != nullptr)
            break;
    }
    std::vector<std::string> out;
    // The limit counts the questions kept, not the items seen, so blanks use up no place: "", "a",
    // "b", "c", "d" gives "a", "b", "c".
    auto take = [&](const toml::node& item) {
        if (out.size() >= MAX_FIRST_QUESTIONS)
            return;
        if (auto text = item.value_exact<std::string>()) {
            std::string question(sys::trim(*text));
            if (!question.empty())
                out.push_back(std::move(question));
        }
    };
    if (node == nullptr)
        return out;
    if (const auto* list = node->as_array()) {
        for (const auto& item : *list) {
            take(item);
        }
    } else {
        take(*node);  // a single value counts as a list of one
    }
    return out;
}

AppPermission permission(const toml::node* node) {
    AppPermission out;
    const auto* table = node ? node->as_table() : nullptr;
    if (table == nullptr)
        return out;
    // visibility is looked at only when type is absent. A type that is empty or not text leaves
    // "public" in place and does not fall through to visibility.
    const toml::node* type = table->get("type");
    if (type == nullptr)
        type = table->get("visibility");
    if (auto text = type ? type->value_exact<std::string>() : std::nullopt; text && !text->empty())
        out.type = *text;
    const toml::node* users = table->get("users");
    if (users == nullptr)
        users = table->get("authorizedUsers");
    if (const auto* list = users ? users->as_array() : nullptr) {
        for (const auto& user : *list) {
            // Users are names; anything else is written as TOML shows it.
            if (auto text = user.value_exact<std::string>()) {
                out.users.push_back(*text);
            } else {
                std::ostringstream shown;
                // visit passes the value on with its concrete type, which the stream can print:
                // the number 42 becomes the user "42".
                user.visit([&](const auto& value) { shown << value; });
                out.users.push_back(shown.str());
            }
        }
    }
    return out;
}

AppConfig app_config(const toml::table& app) {
    AppConfig config;
    config.app_type = text_or(app, "appType", "agent");
    config.name = text_or(app, "name", "");
    config.description = text_or(app, "description", "");
    config.mcp_path = mcp_paths(app.get("mcpPath"));
    config.published = published_value(app.get("published"));
    // dialogRounds counts only when historyLen is absent. With historyLen = [] and dialogRounds =
    // 5, integer_value gives nothing and the length is 3.
    const toml::node* history = app.get("historyLen");
    if (history == nullptr)
        history = app.get("dialogRounds");
    config.history_len = integer_value(history).value_or(3);
    config.hashes = hashes(app.get("hashes"));
    config.links = links(app.get("links"));
    config.first_questions = first_questions(app);
    config.permission = permission(app.get("permission"));
    return config;
}

}  // namespace

std::vector<AppConfig> parse_app_configs(std::string_view toml_text) {
    toml::table document;
    try {
        // The library's exception is turned into std::invalid_argument, so callers handle one type
        // for bad syntax and bad entries alike.
        document = toml::parse(toml_text);
    } catch (const toml::parse_error& e) {
        throw std::invalid_argument(std::string(e.description()));
    }
    std::vector<AppConfig> apps;
    const auto* list = document["applications"].as_array();
    // An applications key that is missing or not a list means no agents, not an error.
    if (list == nullptr)
        return apps;
    for (const auto& entry : *list) {
        const auto* table = entry.as_table();
        // One entry of the wrong kind rejects the whole list, including the agents already read.
        if (table == nullptr)
            throw std::invalid_argument("an entry of applications is not a table");
        apps.push_back(app_config(*table));
    }
    return apps;
}

namespace {

// Empty collections are written "[]" and "{}" on the key's line, as block
// style itself cannot show them.
template <class Items, class Write>
void emit_sequence(YAML::Emitter& out, const Items& items, Write write) {
    // Flow must come before BeginSeq, which takes up the style, and it applies to that sequence
    // only, so later ones are in block style again.
    if (items.empty())
        out << YAML::Flow;
    out << YAML::BeginSeq;
    for (const auto& item : items) {
        write(item);
    }
    out << YAML::EndSeq;
}

// Every text double-quoted: a plain "2048", "yes", "on" or "2024-01-02"
// would be read back as a number, a boolean or a date.
void emit_text(YAML::Emitter& out, const std::string& text) {
    // DoubleQuoted holds for a single scalar, so it is set again for each text.
    out << YAML::DoubleQuoted << text;
}

void emit_texts(YAML::Emitter& out, const std::vector<std::string>& texts) {
    emit_sequence(out, texts, [&](const std::string& text) { emit_text(out, text); });
}

void emit_text_entry(YAML::Emitter& out, const char* key, const std::string& text) {
    out << YAML::Key << key << YAML::Value;
    emit_text(out, text);
}

}  // namespace

std::string metadata_yaml(const AppMetadata& metadata) {
    YAML::Emitter out;
    out << YAML::BeginMap;
    emit_text_entry(out, "type", metadata.type);
    emit_text_entry(out, "id", metadata.id);
    emit_text_entry(out, "name", metadata.name);
    emit_text_entry(out, "description", metadata.description);
    emit_text_entry(out, "author", metadata.author);
    emit_text_entry(out, "app_type", metadata.app_type);
    // These two are written without quotes, so that they are read back as a boolean and a number.
    out << YAML::Key << "published" << YAML::Value << metadata.published;
    out << YAML::Key << "history_len" << YAML::Value << metadata.history_len;
    out << YAML::Key << "mcp_service" << YAML::Value;
    emit_texts(out, metadata.mcp_service);
    out << YAML::Key << "hashes" << YAML::Value;
    // The same rule as in emit_sequence, here for a map: without hashes the line reads "hashes:
    // {}".
    if (metadata.hashes.empty())
        out << YAML::Flow;
    out << YAML::BeginMap;
    for (const auto& [key, value] : metadata.hashes) {
        out << YAML::Key;
        // A hash key can be any text, so it is quoted like the values; a plain 2048 would come
        // back as a number.
        emit_text(out, key);
        out << YAML::Value;
        emit_text(out, value);
    }
    out << YAML::EndMap;
    out << YAML::Key << "links" << YAML::Value;
    // Each link is a map of its own inside the sequence, and its BeginMap needs the matching
    // EndMap before the next item starts.
    emit_sequence(out, metadata.links, [&](const AppLink& link) {
        out << YAML::BeginMap;
        emit_text_entry(out, "title", link.title);
        emit_text_entry(out, "url", link.url);
        out << YAML::EndMap;
    });
    out << YAML::Key << "first_questions" << YAML::Value;
    emit_texts(out, metadata.first_questions);
    // Written even without users, as a map with the type and "users: []".
    out << YAML::Key << "permission" << YAML::Value << YAML::BeginMap;
    emit_text_entry(out, "type", metadata.permission.type);
    out << YAML::Key << "users" << YAML::Value;
    emit_texts(out, metadata.permission.users);
    out << YAML::EndMap;
    out << YAML::EndMap;
    // The emitter does not end its text with a line break, so one is added.
    return std::string(out.c_str()) + "\n";
}

}  // namespace tavik::deployment
