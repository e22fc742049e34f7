/*
 * Checks the tags and messages that mark tool steps in answer text: building a tag, taking it out
 * again, and telling steps from ordinary text. The fixture switches to Chinese before each test,
 * because the templates and the recognition of finished steps go by the current language.
 */
#include "backend/vorla/mcp_helpers.hpp"

#include <gtest/gtest.h>

#include "i18n/manager.hpp"

namespace tavik::vorla {
namespace {

class McpHelpers : public ::testing::Test {
  protected:
    void SetUp() override { i18n::init_i18n("zh_CN"); }
    // The language outlives the test object, so without this, tests that run later in the same
    // program would still get Chinese.
    void TearDown() override { i18n::init_i18n("en_US"); }
};

TEST_F(McpHelpers, TagsRoundTripWithTheirSpecialCharactersReplaced) {
    std::string tag = create_mcp_tag("a|b]c", "step-7", true);
    // The bar separates the identifier from the tool name and the bracket ends the tag, so inside
    // a name both are swapped for their full-width forms. Extraction does not swap them back.
    EXPECT_EQ(tag, "[REPLACE:step-7|a\uFF5Cb\uFF3Dc]");
    auto [info, rest] = extract_mcp_tag(tag + MCPMessageTemplates::output_message("a"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier, "step-7");
    EXPECT_EQ(info->tool_name, "a\uFF5Cb\uFF3Dc");
    EXPECT_EQ(rest, "\u2705 工具 `a` 执行完成");
    // An empty identifier counts as none and gives the same short form as leaving it out.
    EXPECT_EQ(create_mcp_tag("ls", std::string_view("")), "[MCP:ls]");
    EXPECT_EQ(create_mcp_tag("ls"), "[MCP:ls]");
}

TEST_F(McpHelpers, ExtractPrefersAReplaceTagWhereverItStands) {
    struct Case {
        const char* content;
        std::optional<MCPTagInfo> info;
        const char* rest;
    };
    // A REPLACE tag wins even when an MCP tag stands before it, and that MCP tag then stays in the
    // text. With two REPLACE tags the first supplies the info but both are cut out. A tag with a
    // single part uses it as identifier and name alike. Tags with an empty part or three parts are
    // passed over, and text without a usable tag comes back untouched, outer blanks included.
    const Case cases[] = {
        {"[MCP:ls]\nhello\n", MCPTagInfo{"ls", "ls"}, "hello"},
        {"[MCP:s1|ls] text [REPLACE:s2|cat] more", MCPTagInfo{"s2", "cat"},
         "[MCP:s1|ls] text  more"},
        {"  [REPLACE:x] a [REPLACE:y|z] b ", MCPTagInfo{"x", "x"}, "a  b"},
        {"  no tag here \n", std::nullopt, "  no tag here \n"},
        {"[MCP:|x] [MCP:a|b|c] [MCP:]", std::nullopt, "[MCP:|x] [MCP:a|b|c] [MCP:]"},
        {"[MCP:a|b|c] then [MCP:d]", MCPTagInfo{"d", "d"}, "[MCP:a|b|c] then"},
    };
    for (const auto& c : cases) {
        auto [info, rest] = extract_mcp_tag(c.content);
        EXPECT_EQ(info, c.info) << c.content;
        EXPECT_EQ(rest, c.rest) << c.content;
    }
}

TEST_F(McpHelpers, TemplatesReadAsTheInterfaceShowsThem) {
    using namespace MCPMessageTemplates;
    EXPECT_EQ(input_message("ls"), "\n\U0001F4E5 工具 `ls` 正在执行...\n");
    EXPECT_EQ(init_message("ls"), "\n\U0001F527 正在初始化工具: `ls`\n");
    EXPECT_EQ(cancel_message("ls"), "\n\u23F9\uFE0F 工具 `ls` 已取消\n");
    EXPECT_EQ(
        waiting_start_message("rm", MCPRiskLevels::get_risk_display("high"), "删除文件"),
        "\n\u23F8\uFE0F **等待用户确认执行工具**\n\n\U0001F527 工具名称: `rm` \U0001F534 高风险\n\n"
        "\U0001F4AD 说明: 删除文件\n");
    EXPECT_EQ(waiting_param_message("curl", "需要 URL"),
              "\n\U0001F4DD **等待用户输入参数**\n\n\U0001F527 工具名称: `curl`\n\n\U0001F4AD "
              "说明: 需要 URL\n");
    // A level that is not known gets a neutral mark and text instead of an error.
    EXPECT_EQ(MCPRiskLevels::get_risk_display("extreme"), "\u26AA 未知风险");
    EXPECT_EQ(MCPRiskLevels::get_risk_display("low"), "\U0001F7E2 低风险");
}

TEST_F(McpHelpers, RecognisesToolStepTextsInTheCurrentLanguage) {
    EXPECT_TRUE(is_mcp_message("[REPLACE:a]"));
    EXPECT_TRUE(
        is_mcp_message(create_mcp_tag("ls", "s1") + MCPMessageTemplates::output_message("ls")));
    // Answer text that merely uses a step's words, or quotes a tag, is no step.
    EXPECT_FALSE(is_mcp_message("脚本正在执行...请稍候"));
    // The wording alone does not make a step; the same message with a tag in front was accepted
    // above.
    EXPECT_FALSE(is_mcp_message(MCPMessageTemplates::output_message("ls")));
    EXPECT_FALSE(is_mcp_message("a tag looks like [MCP:id|name]"));
    // is_final_mcp_message() needs no tag: it goes by the wording and tells a completed step from
    // a running one.
    EXPECT_TRUE(is_final_mcp_message("工具 `x` 执行完成"));
    EXPECT_FALSE(is_final_mcp_message(MCPMessageTemplates::input_message("x")));
    // Switching in the middle of a test shows that the templates look up the language at each
    // call.
    i18n::init_i18n("en_US");
    EXPECT_FALSE(is_mcp_message("the job completed"));
    EXPECT_EQ(MCPMessageTemplates::output_message("ls"), "\n\u2705 Tool `ls` completed\n");
}

TEST_F(McpHelpers, FormatsErrorAndToolMessages) {
    EXPECT_EQ(format_error_message("boom"), "\u274C boom");
    // The status is inserted as given, not translated. "completed" gets a mark unless the third
    // argument turns it off, while "paused" has none even by default.
    EXPECT_EQ(format_tool_message("ls", "completed"), "\u2705 工具 `ls` completed");
    EXPECT_EQ(format_tool_message("ls", "completed", false), "工具 `ls` completed");
    EXPECT_EQ(format_tool_message("ls", "paused"), "工具 `ls` paused");
}

}  // namespace
}  // namespace tavik::vorla
