// The scenarios the stand-in knows without a scenario file. Each shows one
// thing a client of the agent service has to handle.

#include <fmt/format.h>

#include "standin/answers.hpp"
#include "standin/scenario.hpp"

namespace tavik::standin {

namespace {

using Json = nlohmann::json;

// The doubled braces around "text" make an object with one key; a single pair would make a
// two-element array.
Json text(const std::string& content) {
    return {{"event", "text.add"}, {"content", {{"text", content}}}};
}

// One text event per line, as a list that script() later flattens.
Json markdown_text(const std::string& markdown) {
    // Starts as an array so that empty text gives an empty list. A null would be added by script()
    // as an item of its own.
    Json events = Json::array();
    for (const auto& piece : split_pieces(markdown))
        events.push_back(text(piece));
    return events;
}

Json metadata(int input_tokens, int output_tokens, double time_cost) {
    return {
        {"inputTokens", input_tokens}, {"outputTokens", output_tokens}, {"timeCost", time_cost}};
}

// One event of tool step `id` (unique per question through {{run}}).
Json step(const std::string& event, const std::string& id, const std::string& tool,
          const std::string& status, Json content = Json::object(), Json meta = nullptr) {
    // Only "waiting" and "error" carry over to the executor. A step that is "success" or
    // "cancelled" still reports "running", since more events follow it; the executor's own success
    // comes with final_statistics.
    std::string executor = status == "waiting" ? "waiting"
                           : status == "error" ? "error"
                                               : "running";
    // Events that pass the same id share a stepId, which is how a step's start, input and output
    // belong together. The id "disk" becomes "{{run}}-disk" until the placeholder is filled.
    Json item = {{"event", event},
                 {"flow",
                  {{"stepId", "{{run}}-" + id},
                   {"stepName", tool},
                   {"stepStatus", status},
                   {"executorStatus", executor}}},
                 {"content", std::move(content)}};
    // Without figures the key is left out altogether, not sent as null.
    if (!meta.is_null())
        item["metadata"] = std::move(meta);
    return item;
}

// Closes the executor after the last step. Unlike the events of step(), it carries no stepId.
Json final_statistics(Json meta) {
    return {
        {"event", "executor.stop"},
        {"flow", {{"stepName", "FINAL"}, {"stepStatus", "success"}, {"executorStatus", "success"}}},
        {"metadata", std::move(meta)}};
}

Json heartbeat() {
    return {{"event", "heartbeat"}};
}

// Carries a payload that is plain text and not a JSON event, such as the end markers.
Json raw(const char* payload) {
    return {{"raw", payload}};
}

// An item with nothing but a delay. slow_answer() puts the same key on an event instead.
Json delay(int milliseconds) {
    return {{"delayMs", milliseconds}};
}

Json done() {
    return raw("[DONE]");
}

// Joins items and lists of items into one script.
Json script(std::initializer_list<Json> parts) {
    Json items = Json::array();
    for (const auto& part : parts) {
        // Flattens one level: a list adds its elements, while an event is an object and goes in
        // whole. Three lines of Markdown followed by done() make four items.
        if (part.is_array()) {
            items.insert(items.end(), part.begin(), part.end());
        } else {
            items.push_back(part);
        }
    }
    return items;
}

// The template goes in unfilled, so one scenario serves every question. Its name is the one the
// markdown-writer agent refers to.
Scenario plain_answer() {
    return {"answer",
            {"markdown"},
            {},
            script({markdown_text(markdown_answer_template()),
                    final_statistics(metadata(64, 180, 1.25)), done()})};
}

Scenario tool_steps() {
    Json disk = {{"path", "/"}};
    // Two steps run one after the other, each with its own id from init to output, and the figures
    // come with the output. The final figures are scripted separately: 512 input tokens is not the
    // sum of 120 and 80.
    return {
        "tools",
        {"tool", "tools"},
        {},
        script({text("I will look at the host with two tools.\n\n"),
                step("step.init", "disk", "disk_usage", "init"),
                step("step.input", "disk", "disk_usage", "running", disk), delay(100),
                step("step.output", "disk", "disk_usage", "success",
                     {{"output", "/ 42% used, /var 77% used"}}, metadata(120, 45, 3.2)),
                step("step.init", "units", "list_services", "init"),
                step("step.input", "units", "list_services", "running", {{"state", "failed"}}),
                delay(100),
                step("step.output", "units", "list_services", "success",
                     {{"output", "no failed units"}}, metadata(80, 30, 1.5)),
                markdown_text("### Findings\n\n"
                              "| Mount | Used |\n|-------|------|\n| `/` | 42% |\n| `/var` | 77% "
                              "|\n\n"
                              "- `/var` is filling up: look at `/var/log/journal`.\n"
                              "- No service has failed.\n"),
                final_statistics(metadata(512, 256, 4.75)), done()}),
    };
}

Scenario confirmation() {
    // The first script ends with done() while the step is still waiting, so a client must not take
    // the end of the stream for the end of the step. What follows is kept in the two scripts
    // below.
    Scenario scenario{
        "confirm",
        {"confirm"},
        {},
        script(
            {text("Restarting the web server needs your confirmation.\n"),
             step("step.init", "restart", "restart_service", "init"),
             step("step.waiting_for_start", "restart", "restart_service", "waiting",
                  {{"risk", "high"}, {"reason", "Restarting nginx drops every open connection"}}),
             done()}),
    };
    // Uses the id "restart" again, so these events continue the waiting step instead of opening
    // another.
    scenario.on_confirm =
        script({step("step.input", "restart", "restart_service", "running", {{"unit", "nginx"}}),
                delay(100),
                step("step.output", "restart", "restart_service", "success",
                     {{"output", "nginx restarted"}}, metadata(90, 20, 2.1)),
                text("The web server was **restarted** and answers again.\n"),
                final_statistics(metadata(300, 120, 3.4)), done()});
    // A refusal closes the step as cancelled and ends without statistics, so a client can't count
    // on them after a cancel.
    scenario.on_cancel = script({step("step.cancel", "restart", "restart_service", "cancelled"),
                                 text("Nothing was changed: the restart was refused.\n"), done()});
    return scenario;
}

Scenario parameter_request() {
    // As with a confirmation, the stream ends while the step waits. The host is null because it
    // has no value yet, whereas the port already has one, given as a string.
    Scenario scenario{
        "param",
        {"param", "params"},
        {},
        script({text("To check the port I need to know the host.\n"),
                step("step.init", "port", "check_port", "init"),
                step("step.waiting_for_param", "port", "check_port", "waiting",
                     {{"message", "Which host should be checked?"},
                      {"params", {{"host", nullptr}, {"port", "22"}}}}),
                done()}),
    };
    // The placeholder stands once as a JSON string value and once inside a sentence, so both show
    // the same parameters.
    scenario.on_params =
        script({step("step.input", "port", "check_port", "running", {{"params", "{{params}}"}}),
                delay(100),
                step("step.output", "port", "check_port", "success", {{"output", "port open"}},
                     metadata(70, 25, 0.8)),
                text("Checked with the parameters `{{params}}`: the port is **open**.\n"),
                final_statistics(metadata(210, 90, 1.9)), done()});
    scenario.on_cancel =
        script({step("step.cancel", "port", "check_port", "cancelled"),
                text("No parameters were given, so the check was skipped.\n"), done()});
    return scenario;
}

// The failed step is followed by the error marker in place of done(), and no statistics come. The
// empty object is passed for the content so that the figures can follow it.
Scenario service_error() {
    return {"error",
            {"error"},
            {},
            script({text("Let me read the journal first.\n"),
                    step("step.init", "journal", "read_journal", "init"),
                    step("step.error", "journal", "read_journal", "error", Json::object(),
                         metadata(40, 0, 0.2)),
                    raw("[ERROR]")})};
}

// Text is sent before the marker, so a client has already received part of the answer when the
// block arrives. No done() follows.
Scenario blocked_content() {
    return {"blocked",
            {"blocked", "sensitive"},
            {},
            script({text("Here is what you asked for:\n"), raw("[SENSITIVE]")})};
}

// The heartbeats come before any text, with two delays of 300 between them, 600 in all. A client
// has to keep waiting without treating them as content.
Scenario heartbeats() {
    return {"heartbeat",
            {"heartbeat"},
            {},
            script({heartbeat(), delay(300), heartbeat(), delay(300), heartbeat(),
                    text("Still here after three heartbeats.\n"),
                    final_statistics(metadata(10, 8, 0.9)), done()})};
}

Scenario slow_answer() {
    Json items = Json::array();
    constexpr int PIECES = 20;
    // Twenty pieces with a delay of 500 ms each add up to 10 seconds, in step with the time cost
    // of 10 in the statistics below. Change them together.
    for (int i = 1; i <= PIECES; ++i) {
        Json piece = text(fmt::format("Slow piece {} of {}.\n", i, PIECES));
        piece["delayMs"] = 500;
        items.push_back(std::move(piece));
    }
    // script() flattens the list, which gives 20 pieces, the statistics and the end marker, 22
    // items in all.
    return {"slow", {"slow"}, {}, script({items, final_statistics(metadata(20, 200, 10)), done()})};
}

// The stream ends normally without one text event, so a client has to cope with an answer that has
// no text.
Scenario empty_answer() {
    return {"empty", {"empty"}, {}, script({heartbeat(), done()})};
}

}  // namespace

// A scenario has to be listed here to be among the built-in ones. The agents refer to "tools",
// "confirm", "param" and "answer" by name, so renaming one of these means changing its agent too.
std::vector<Scenario> builtin_scenarios() {
    return {plain_answer(),    tool_steps(), confirmation(), parameter_request(), service_error(),
            blocked_content(), heartbeats(), slow_answer(),  empty_answer()};
}

}  // namespace tavik::standin
