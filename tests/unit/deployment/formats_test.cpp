// What the deployment reads from and writes for the service: the template
// rewrite, the agent list, tool-service templates and agent metadata.

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "deployment/app_config.hpp"
#include "deployment/mcp_config.hpp"
#include "deployment/resource_manager.hpp"
#include "i18n/manager.hpp"

namespace tavik::deployment {
namespace {

using Strings = std::vector<std::string>;

// Feeds literal TOML, JSON and records to the deployment's parsers and writers and compares the
// results with exact texts or values. Input travels from a template or agent list into a record,
// and from a record into the JSON template or YAML metadata that is written out. Much of the input
// is deliberately of the wrong kind, which pins down where a value falls back to a default, where
// it is dropped and where the whole document is refused.
TEST(TemplateRewrite, ChangesOnlyTheDomainOfTheFastapiTable) {
    std::string with_table =
        "# comment\n[fastapi]\ndomain = \"example.org\"\nport = 8002\n\n[deploy]\ndata_dir = "
        "\"/srv/corvel\"\n";
    // The document is parsed and written anew, so the comment is lost, the tables come out as
    // deploy before fastapi, and strings get single quotes. The port and the data directory keep
    // their values.
    EXPECT_EQ(DeploymentResourceManager::update_toml_values(with_table),
              "[deploy]\ndata_dir = '/srv/corvel'\n\n[fastapi]\ndomain = '127.0.0.1'\nport = "
              "8002\n");

    // Without the table the content stays (its layout may change).
    std::string without = "[deploy]\ndata_dir = \"/srv\"\n[other]\ndomain = \"x\"\n";
    // The domain in [other] keeps its value "x": the key alone is not enough, it has to stand in
    // [fastapi].
    EXPECT_EQ(DeploymentResourceManager::update_toml_values(without),
              "[deploy]\ndata_dir = '/srv'\n\n[other]\ndomain = 'x'\n");

    EXPECT_THROW(DeploymentResourceManager::update_toml_values("[fastapi\ndomain ="),
                 TomlFormatError);
}

TEST(AgentList, ReadsEachValueByItsRule) {
    // The four agents spell the same settings in different ways and with different kinds of value,
    // so each field is seen both usable and unusable.
    auto apps = parse_app_configs(R"toml(
[[applications]]
name = "运维助手"
description = "d"
mcpPath = ["shell", "", 5, "files"]
published = "No"
dialogRounds = 5
hashes = { a = "1", b = 2 }
links = [{ title = " Docs ", url = " https://x " }, { title = "", url = "u" }, "plain"]
recommendedQuestions = ["one", "", "three", "four", "five"]
permission = { visibility = "protected", authorizedUsers = ["alice", "bob"] }

[[applications]]
appType = "flow"
published = "maybe"
historyLen = "x"
dialogRounds = 7
firstQuestions = "  only one  "
permission = { type = "", users = "nobody" }

[[applications]]
published = 0
historyLen = 4.9
mcpPath = "not a list"
hashes = "not a table"
first_questions = [" a ", 7]
permission = "public"

[[applications]]
published = "  TRUE "
historyLen = " 12 "
)toml");
    ASSERT_EQ(apps.size(), 4u);

    const AppConfig& first = apps[0];
    EXPECT_EQ(first.name, "运维助手");
    EXPECT_EQ(first.app_type, "agent");
    // The empty string and the number 5 are dropped one by one; the rest of the list survives in
    // order.
    EXPECT_EQ(first.mcp_path, (Strings{"shell", "files"}));
    EXPECT_FALSE(first.published);
    // Without historyLen, dialogRounds supplies the value.
    EXPECT_EQ(first.history_len, 5);
    // Only string values are kept, so b = 2 disappears without affecting a.
    EXPECT_EQ(first.hashes, (std::map<std::string, std::string>{{"a", "1"}}));
    // Titles and addresses are trimmed. The link with an empty title and the plain string are
    // skipped, which leaves one of three.
    ASSERT_EQ(first.links.size(), 1u);
    EXPECT_EQ(first.links[0].title, "Docs");
    EXPECT_EQ(first.links[0].url, "https://x");
    // Empty questions are removed before the limit of three applies: the blank second entry takes
    // no place, so "four" still gets in and "five" is cut.
    EXPECT_EQ(first.first_questions, (Strings{"one", "three", "four"}));
    // The type and the users are read here from the alternative keys visibility and
    // authorizedUsers.
    EXPECT_EQ(first.permission.type, "protected");
    EXPECT_EQ(first.permission.users, (Strings{"alice", "bob"}));

    const AppConfig& second = apps[1];
    EXPECT_EQ(second.app_type, "flow");
    // A text that is neither a yes nor a no leaves the agent published.
    EXPECT_TRUE(second.published);
    EXPECT_EQ(second.history_len, 3) << "historyLen wins over dialogRounds, and fails";
    // A single string is accepted as a list of one and trimmed.
    EXPECT_EQ(second.first_questions, (Strings{"only one"}));
    // An empty type falls back to public, and a users value that is not a list gives no users.
    EXPECT_EQ(second.permission.type, "public");
    EXPECT_TRUE(second.permission.users.empty());

    const AppConfig& third = apps[2];
    EXPECT_FALSE(third.published);
    // A fractional number is cut, not rounded: 4.9 gives 4.
    EXPECT_EQ(third.history_len, 4);
    EXPECT_TRUE(third.mcp_path.empty());
    EXPECT_TRUE(third.hashes.empty());
    EXPECT_EQ(third.first_questions, (Strings{"a"}));
    EXPECT_EQ(third.permission.type, "public");

    // Text flags are read without regard to case or surrounding blanks, and " 12 " likewise
    // converts to a number.
    EXPECT_TRUE(apps[3].published);
    EXPECT_EQ(apps[3].history_len, 12);
    EXPECT_EQ(apps[3].name, "");

    // An entry that is not a table refuses the whole list, as broken TOML does, whereas a document
    // without the applications key is simply an empty list.
    EXPECT_THROW(parse_app_configs("applications = [1, 2]"), std::invalid_argument);
    EXPECT_THROW(parse_app_configs("[[applications]\n"), std::invalid_argument);
    EXPECT_TRUE(parse_app_configs("title = 'no agents'").empty());
    // A number beyond any whole number counts as unusable.
    EXPECT_EQ(parse_app_configs("[[applications]]\nhistoryLen = 1e300\n").at(0).history_len, 3);
}

TEST(ToolServiceTemplate, NormalisesSettingsAndKeepsKeyOrder) {
    // The second argument is the fallback text: this input has no description or overview, so both
    // become "shell-dir".
    auto config = McpConfig::from_json(OrderedJson::parse(R"({
        "mcpServers": {
            "shell_server": {"url": "http://127.0.0.1:12555/sse", "timeout": "90",
                             "auto_install": 0, "extra": {"k": "v"}, "env": "bad"},
            "second": {}
        },
        "name": "命令行",
        "mcpType": "sse"
    })"),
                                       "shell-dir");
    ASSERT_EQ(config.mcp_servers.size(), 2u);
    EXPECT_EQ(config.mcp_servers[0].first, "shell_server");
    EXPECT_EQ(config.description, "shell-dir");
    auto document =
        tool_service_template(config, "shell_server", config.mcp_servers[0].second, "alice");
    // Only the requested server is written, although the config holds two. Its known settings come
    // first with defaults filled in, "90" becomes a number, auto_install 0 becomes autoInstall
    // false, the unusable env becomes an empty object, and the unknown key extra is kept at the
    // end. The author is the one passed in.
    EXPECT_EQ(template_text(document), R"({
    "mcpServers": {
        "shell_server": {
            "env": {},
            "autoApprove": [],
            "autoInstall": false,
            "timeout": 90,
            "url": "http://127.0.0.1:12555/sse",
            "disabled": false,
            "description": "",
            "headers": {},
            "extra": {
                "k": "v"
            }
        }
    },
    "name": "命令行",
    "overview": "shell-dir",
    "description": "shell-dir",
    "mcpType": "sse",
    "author": "alice"
})");

    // Each pair holds the settings given and the keys expected afterwards. Timeouts treat text and
    // numbers differently: the text "1.5" is no whole number and gives 60, while the number 45.9
    // is cut to 45. For autoInstall any non-empty text counts as true, even "no", and the older
    // spelling auto_install wins when both are present.
    const std::pair<OrderedJson, OrderedJson> values[] = {
        // timeout: integer conversion, else 60.
        {{{"timeout", "1.5"}}, {{"timeout", 60}}},
        {{{"timeout", 45.9}}, {{"timeout", 45}}},
        {{{"timeout", true}}, {{"timeout", 1}}},
        {{{"timeout", " 30 "}}, {{"timeout", 30}}},
        // Numbers beyond any whole number of ours do not convert.
        {{{"timeout", 1.5e300}}, {{"timeout", 60}}},
        {{{"timeout", -1e19}}, {{"timeout", 60}}},
        {{{"timeout", 18446744073709551615ull}}, {{"timeout", 60}}},
        // autoInstall: truth values.
        {{{"autoInstall", ""}}, {{"autoInstall", false}}},
        {{{"autoInstall", nullptr}}, {{"autoInstall", false}}},
        {{{"autoInstall", OrderedJson::array()}}, {{"autoInstall", false}}},
        {{{"autoInstall", "no"}}, {{"autoInstall", true}}},
        {{{"auto_install", true}, {"autoInstall", false}}, {{"autoInstall", true}}},
        // Wrong kinds fall back to empty.
        {{{"autoApprove", "x"}}, {{"autoApprove", OrderedJson::array()}}},
        {{{"headers", 1}}, {{"headers", OrderedJson::object()}}},
    };
    for (const auto& [settings, expected] : values) {
        OrderedJson normalised = normalise_server_settings(settings);
        EXPECT_FALSE(normalised.contains("auto_install"));
        // Only the keys named in the expectation are compared, since the result also contains
        // defaults for the others.
        for (const auto& [key, value] : expected.items()) {
            EXPECT_EQ(normalised[key], value) << settings.dump();
        }
    }
}

TEST(ToolServiceConfig, OlderSingleServerFormAndNoServers) {
    // An empty mcpServers does not hide the older "config" object, which becomes one server named
    // after the directory.
    auto older = McpConfig::from_json(
        OrderedJson::parse(R"({"config": {"url": "u"}, "mcpServers": {}})"), "files");
    ASSERT_EQ(older.mcp_servers.size(), 1u);
    EXPECT_EQ(older.mcp_servers[0].first, "files");
    EXPECT_EQ(older.mcp_servers[0].second["url"], "u");
    EXPECT_EQ(older.name, "files");
    EXPECT_EQ(older.mcp_type, "sse");
    EXPECT_EQ(older.author, "Orvane");

    // A list in place of the server object counts as no servers rather than as an error.
    auto none = McpConfig::from_json(OrderedJson::parse(R"({"mcpServers": [1]})"), "x");
    EXPECT_TRUE(none.mcp_servers.empty());
    auto not_object = McpConfig::from_json(OrderedJson::parse(R"({"mcpServers": {"k": 3}})"), "x");
    // A server whose settings are no object keeps its entry, with empty settings.
    EXPECT_EQ(not_object.mcp_servers[0].second, OrderedJson::object());
    EXPECT_THROW(McpConfig::from_json(OrderedJson::parse("[]"), "x"), std::invalid_argument);
}

TEST(AgentMetadata, WrittenInBlockStyleWithKeysInRecordOrder) {
    AppMetadata metadata;
    metadata.id = "2f1d8c6e-0f3b-4a7e-9d51-6f0c2b7a9e10";
    metadata.name = "运维助手";
    metadata.description = "处理: 日常任务";
    metadata.author = "alice";
    metadata.history_len = 5;
    metadata.mcp_service = {"shell_server", "files"};
    metadata.links = {{"Docs", "https://example.org/docs"}};
    metadata.first_questions = {"磁盘还剩多少空间？"};
    // Type, app type, published flag and permission are not set above, so their defaults are
    // written too. Texts are quoted, which the description needs because its ": " would otherwise
    // read as a mapping; empty collections appear as {} and [].
    EXPECT_EQ(metadata_yaml(metadata), R"(type: "app"
id: "2f1d8c6e-0f3b-4a7e-9d51-6f0c2b7a9e10"
name: "运维助手"
description: "处理: 日常任务"
author: "alice"
app_type: "agent"
published: true
history_len: 5
mcp_service:
  - "shell_server"
  - "files"
hashes: {}
links:
  - title: "Docs"
    url: "https://example.org/docs"
first_questions:
  - "磁盘还剩多少空间？"
permission:
  type: "public"
  users: []
)");
}

TEST(AgentMetadata, TextsThatLookLikeOtherValuesStayTexts) {
    // A YAML reader takes these, unquoted, for numbers, booleans and dates.
    const std::vector<std::string> tricky{"2048", "yes", "true", "on", "1001", "2024-01-02", "~"};
    for (const auto& text : tricky) {
        SCOPED_TRACE(text);
        AppMetadata metadata;
        metadata.type = text;
        metadata.id = text;
        metadata.name = text;
        metadata.description = text;
        metadata.author = text;
        metadata.app_type = text;
        metadata.mcp_service = {text};
        metadata.hashes = {{text, text}};
        metadata.links = {{text, text}};
        metadata.first_questions = {text};
        metadata.permission = {text, {text}};
        // Reading the text back with a YAML parser tests what a consumer would see, not merely how
        // the quotes look.
        const YAML::Node read = YAML::Load(metadata_yaml(metadata));
        // A quoted scalar carries the non-specific tag "!": no type is guessed.
        const std::vector<YAML::Node> texts{read["type"],
                                            read["id"],
                                            read["name"],
                                            read["description"],
                                            read["author"],
                                            read["app_type"],
                                            read["mcp_service"][0],
                                            read["hashes"][text],
                                            read["links"][0]["title"],
                                            read["links"][0]["url"],
                                            read["first_questions"][0],
                                            read["permission"]["type"],
                                            read["permission"]["users"][0]};
        for (const auto& node : texts) {
            ASSERT_TRUE(node.IsScalar());
            EXPECT_EQ(node.Tag(), "!");
            EXPECT_EQ(node.as<std::string>(), text);
        }
        EXPECT_EQ(read["hashes"].begin()->first.Tag(), "!") << "keys are texts too";
        // A plain scalar has the tag "?", so the flag and the number are still open to type
        // resolution, unlike the quoted texts.
        EXPECT_EQ(read["published"].Tag(), "?") << "the flag stays a boolean";
        EXPECT_TRUE(read["published"].as<bool>());
        EXPECT_EQ(read["history_len"].as<int>(), 3);
    }
}

}  // namespace
}  // namespace tavik::deployment
