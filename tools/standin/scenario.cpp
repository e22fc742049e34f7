/*
 * Turns JSON scenario descriptions into Scenario values and picks one for each question.
 * load_scenario_file passes the elements of a list to scenario_from_json, which checks names,
 * keywords, agent ids and scripts, so the mistakes it finds surface at load and not in the middle
 * of an answer. ScenarioBook puts the loaded scenarios ahead of the built-in ones and its searches
 * take the first match, so position decides between duplicates.
 */
#include "standin/scenario.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include "standin/agents.hpp"
#include "standin/http_util.hpp"
#include "sys/text.hpp"

namespace tavik::standin {

namespace {

using Json = nlohmann::json;

// ScenarioBook::choose dereferences its lookup of this name without a null test, so the book must
// hold a scenario called exactly this.
constexpr const char* PLAIN_ANSWER = "answer";

void check_script(const Json& script, const std::string& where) {
    if (!script.is_array())
        throw std::invalid_argument(fmt::format("{} must be a list", where));
    for (const auto& item : script) {
        // The first key present of "event", "raw" and "delayMs" decides the check. A lone
        // {"delayMs": 500} passes, while -1 or 1.5 is refused because neither is an unsigned JSON
        // integer.
        bool valid = item.is_object() &&
                     (item.contains("event") ? item["event"].is_string()
                      : item.contains("raw") ? item["raw"].is_string()
                                             : item.contains("delayMs")) &&
                     (!item.contains("delayMs") || item["delayMs"].is_number_unsigned());
        if (!valid) {
            throw std::invalid_argument(fmt::format(
                "{}: every item needs \"event\" or \"raw\" (strings) or \"delayMs\" (a whole "
                "number), not {}",
                where, item.dump()));
        }
    }
}

std::vector<std::string> text_list(const Json& value, const char* key, const std::string& name) {
    auto it = value.find(key);
    if (it == value.end())
        return {};
    // A missing key has already given an empty list, but a key holding null fails here, since null
    // is not an array.
    if (!it->is_array() ||
        !std::all_of(it->begin(), it->end(), [](const Json& v) { return v.is_string(); })) {
        throw std::invalid_argument(
            fmt::format("scenario \"{}\": \"{}\" must be a list of strings", name, key));
    }
    return it->get<std::vector<std::string>>();
}

// "  Help!? me" gives "help": trailing punctuation goes, leading punctuation stays. Blank text or
// a word of punctuation alone gives an empty string, for which choose skips the keyword search.
std::string first_word(const std::string& question) {
    std::size_t start = question.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return {};
    std::size_t end = question.find_first_of(" \t\r\n", start);
    std::string word = question.substr(start, end == std::string::npos ? end : end - start);
    while (!word.empty() && std::ispunct(static_cast<unsigned char>(word.back())))
        word.pop_back();
    return sys::ascii_lower(word);
}

}  // namespace

WaitKind Scenario::waits_for() const {
    WaitKind kind = WaitKind::none;
    // There is no early exit, so a later waiting step overrides an earlier one. Items without
    // "event" read as an empty name and leave the kind alone.
    for (const auto& item : events) {
        std::string event = item.value("event", "");
        if (event == "step.waiting_for_start")
            kind = WaitKind::confirm;
        if (event == "step.waiting_for_param")
            kind = WaitKind::param;
    }
    return kind;
}

Scenario scenario_from_json(const Json& value) {
    if (!value.is_object() || !value.contains("name") || !value["name"].is_string() ||
        value["name"].get<std::string>().empty()) {
        throw std::invalid_argument("every scenario needs a non-empty \"name\"");
    }
    Scenario scenario;
    scenario.name = value["name"].get<std::string>();
    scenario.keywords = text_list(value, "keywords", scenario.name);
    // first_word lower-cases the question's word, so the exact comparison in choose needs
    // lower-case keywords; app_ids stay as written and match case-sensitively.
    for (auto& keyword : scenario.keywords)
        keyword = sys::ascii_lower(keyword);
    scenario.app_ids = text_list(value, "appIds", scenario.name);
    std::string where = fmt::format("scenario \"{}\"", scenario.name);
    if (!value.contains("events"))
        throw std::invalid_argument(where + " needs \"events\"");
    // Each key is paired with a pointer to the member it fills. An absent continuation keeps its
    // empty array.
    for (auto [key, script] :
         {std::pair{"events", &scenario.events}, std::pair{"onConfirm", &scenario.on_confirm},
          std::pair{"onCancel", &scenario.on_cancel}, std::pair{"onParams", &scenario.on_params}}) {
        if (!value.contains(key))
            continue;
        check_script(value[key], fmt::format("{}: \"{}\"", where, key));
        *script = value[key];
    }
    return scenario;
}

std::vector<Scenario> load_scenario_file(const std::filesystem::path& path) {
    std::string text = read_whole_file(path, "scenario file");
    try {
        Json list = Json::parse(text);
        if (!list.is_array())
            throw std::invalid_argument("the file must hold a JSON list of scenarios");
        std::vector<Scenario> scenarios;
        for (const auto& value : list)
            scenarios.push_back(scenario_from_json(value));
        return scenarios;
    } catch (const std::exception& error) {
        // One bad scenario discards the whole list. read_whole_file sits outside the try, so its
        // own error passes without this prefix.
        throw std::runtime_error(fmt::format("scenario file {}: {}", path.string(), error.what()));
    }
}

ScenarioBook::ScenarioBook(std::vector<Scenario> added) : scenarios_(std::move(added)) {
    for (auto& scenario : builtin_scenarios())
        scenarios_.push_back(std::move(scenario));
}

const Scenario& ScenarioBook::choose(const std::string& question, const std::string& app_id) const {
    std::string word = first_word(question);
    for (const auto& scenario : scenarios_) {
        if (!word.empty() && std::find(scenario.keywords.begin(), scenario.keywords.end(), word) !=
                                 scenario.keywords.end()) {
            return scenario;
        }
    }
    if (!app_id.empty()) {
        for (const auto& scenario : scenarios_) {
            if (std::find(scenario.app_ids.begin(), scenario.app_ids.end(), app_id) !=
                scenario.app_ids.end()) {
                return scenario;
            }
        }
        auto agent = find_agent(app_id);
        if (agent && !agent->scenario.empty()) {
            // An agent naming an unknown scenario gives null here and falls through to the plain
            // answer.
            if (const Scenario* scenario = find(agent->scenario))
                return *scenario;
        }
    }
    return *find(PLAIN_ANSWER);
}

// The first match wins, so an added scenario can replace a built-in one of the same name, even the
// plain answer.
const Scenario* ScenarioBook::find(const std::string& name) const {
    for (const auto& scenario : scenarios_) {
        if (scenario.name == name)
            return &scenario;
    }
    return nullptr;
}

}  // namespace tavik::standin
